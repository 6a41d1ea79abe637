#pragma once
// Network byte counters from the kernel's link-level interface statistics.

#include "features/stats/network_counters.h"

#include <string_view>

namespace pallimor {

// Interfaces that carry the computer's traffic: "en…" and "eth…" (wired), "wl…" (Wi-Fi).
// Loopback, tunnels, bridges and virtual links are left out.
bool countsInterface(std::string_view name);

// The summed counters of those interfaces, from getifaddrs; nothing when the interface
// list cannot be read or is empty.
class LinkCounters final : public NetworkCounters {
public:
    std::optional<ByteCounters> read() const override;
};

}  // namespace pallimor
