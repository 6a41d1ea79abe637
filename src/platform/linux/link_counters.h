#pragma once
// Network byte counters from the kernel's per-interface statistics in /proc/net/dev.

#include "features/stats/network_counters.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pallimor {

// The summed receive and transmit bytes of the interfaces that carry the computer's
// traffic (isLanInterface) in a /proc/net/dev text; nothing when it lists no interface.
std::optional<ByteCounters> sumLanCounters(std::string_view procNetDev);

// Read once a second, so each read is one pread(2) of a file kept open into a buffer kept
// between reads: no allocation, no socket, and the kernel's 64-bit totals (the interface
// list's link statistics are 32-bit and wrap every 4 GB). Nothing when the file cannot be
// read.
class LinkCounters final : public NetworkCounters {
public:
    explicit LinkCounters(std::filesystem::path file = "/proc/net/dev");
    ~LinkCounters() override;
    LinkCounters(const LinkCounters&) = delete;
    LinkCounters& operator=(const LinkCounters&) = delete;

    std::optional<ByteCounters> read() const override;

private:
    const std::filesystem::path file_;
    // Only the statistics' queue reads, one read at a time.
    mutable int fd_ = -1;
    mutable std::string buffer_;
};

}  // namespace pallimor
