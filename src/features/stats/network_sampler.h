#pragma once
// Download and upload rates from the byte counters of the network interfaces, one
// sample a second, with the last minute kept.

#include "features/stats/network_counters.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <optional>

namespace pallimor {

// Megabits per second from two counter readings `seconds` apart; a counter that went
// backwards (wrap-around, an interface gone) gives 0 for that direction.
std::array<double, 2> rates(ByteCounters before, ByteCounters now, double seconds);

class NetworkSampler {
public:
    static constexpr size_t kHistoryRows = 60;

    // Adds a reading; from the second one on, appends a [down, up] row. Allocates nothing:
    // it runs every second for the life of the service.
    void add(ByteCounters counters, std::chrono::steady_clock::time_point at);
    // {"rx": newest down rate, "tx": newest up rate, "history": [down rates, oldest first]}
    nlohmann::ordered_json snapshot() const;

private:
    struct Reading {
        ByteCounters counters;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<Reading> last_;
    // A ring of the newest rows: rows_[(first_ + i) % kHistoryRows] is the i-th oldest.
    std::array<std::array<double, 2>, kHistoryRows> rows_{};
    size_t first_ = 0;
    size_t count_ = 0;
};

}  // namespace pallimor
