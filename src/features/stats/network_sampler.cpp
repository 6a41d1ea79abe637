/*
 * Turns running byte totals into rates by remembering the last reading and dividing each
 * difference by the time that really passed, so a late sample is not overstated.
 */
#include "features/stats/network_sampler.h"

namespace pallimor {

std::array<double, 2> rates(ByteCounters before, ByteCounters now, double seconds) {
    auto rate = [seconds](uint64_t from, uint64_t to) {
        uint64_t bytes = to >= from ? to - from : 0;
        // 2,500,000 bytes in 2 seconds give 10 megabits per second.
        return static_cast<double>(bytes) * 8 / seconds / 1'000'000;
    };
    return {rate(before.rx, now.rx), rate(before.tx, now.tx)};
}

void NetworkSampler::add(ByteCounters counters, std::chrono::steady_clock::time_point at) {
    if (last_) {
        double seconds = std::chrono::duration<double>(at - last_->at).count();
        // Two readings at the same instant would divide by zero; they add no row.
        if (seconds > 0) {
            history_.push_back(rates(last_->counters, counters, seconds));
            while (history_.size() > kHistoryRows) history_.pop_front();
        }
    }
    last_ = Reading{counters, at};
}

nlohmann::ordered_json NetworkSampler::snapshot() const {
    auto downs = nlohmann::ordered_json::array();
    for (const auto& row : history_) downs.push_back(row[0]);
    // back() must not be called on an empty deque.
    if (history_.empty()) return {{"rx", 0}, {"tx", 0}, {"history", std::move(downs)}};
    return {{"rx", history_.back()[0]}, {"tx", history_.back()[1]}, {"history", std::move(downs)}};
}

}  // namespace pallimor
