#pragma once
// What the statistics need from a system to measure the network: the summed byte
// counters of the interfaces that carry the computer's traffic.

#include <cstdint>
#include <optional>

namespace pallimor {

struct ByteCounters {
    uint64_t rx = 0;
    uint64_t tx = 0;
};

class NetworkCounters {
public:
    virtual ~NetworkCounters() = default;
    // Nothing when the interface list cannot be read; called once a second on the
    // statistics' queue, so it must not block.
    virtual std::optional<ByteCounters> read() const = 0;
};

}  // namespace pallimor
