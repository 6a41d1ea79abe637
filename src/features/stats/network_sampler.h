#pragma once
// Download and upload rates from the byte counters of the network interfaces, one
// sample a second, with the last minute kept.

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace pallimor {

struct ByteCounters {
    uint64_t rx = 0;
    uint64_t tx = 0;
};

// Interfaces that carry the computer's traffic: "en…" and "eth…" (wired), "wl…" (Wi-Fi).
// Loopback, tunnels, bridges and virtual links are left out.
bool countsInterface(std::string_view name);

// The summed counters of those interfaces (link-level statistics from getifaddrs);
// nothing when the interface list cannot be read or is empty.
std::optional<ByteCounters> readByteCounters();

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
