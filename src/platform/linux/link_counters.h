#pragma once
// Network byte counters from the kernel's link-level interface statistics.

#include "features/stats/network_counters.h"

namespace pallimor {

// The summed counters of the interfaces that carry the computer's traffic
// (isLanInterface), from getifaddrs; nothing when the interface
// list cannot be read or is empty.
class LinkCounters final : public NetworkCounters {
public:
    std::optional<ByteCounters> read() const override;
};

}  // namespace pallimor
