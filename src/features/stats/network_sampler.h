#pragma once
// Download and upload rates from the byte counters of the network interfaces, one
// sample a second, with the last minute kept.

#include "features/stats/network_counters.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <optional>

namespace pallimor {

// Megabits per second from two counter readings `seconds` apart; a counter that went
// backwards (wrap-around, an interface gone) gives 0 for that direction.
std::array<double, 2> rates(ByteCounters before, ByteCounters now, double seconds);

class NetworkSampler {
public:
    static constexpr size_t kHistoryRows = 60;

    // Adds a reading; from the second one on, appends a [down, up] row.
    void add(ByteCounters counters, std::chrono::steady_clock::time_point at);
    // {"rx": newest down rate, "tx": newest up rate, "history": [down rates, oldest first]}
    nlohmann::ordered_json snapshot() const;

private:
    struct Reading {
        ByteCounters counters;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<Reading> last_;
    std::deque<std::array<double, 2>> history_;
};

}  // namespace pallimor
