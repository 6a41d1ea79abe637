/*
 * Turns successive byte counter readings into rate rows in a fixed ring, which the snapshot
 * unrolls oldest first.
 */
#include "features/stats/network_sampler.h"

namespace pallimor {

std::array<double, 2> rates(ByteCounters before, ByteCounters now, double seconds) {
    auto rate = [seconds](uint64_t from, uint64_t to) {
        // The counters are unsigned, so a plain subtraction would wrap to a huge rate.
        uint64_t bytes = to >= from ? to - from : 0;
        // 1,250,000 bytes in 1 second give 10; `seconds` must not be zero.
        return static_cast<double>(bytes) * 8 / seconds / 1'000'000;
    };
    return {rate(before.rx, now.rx), rate(before.tx, now.tx)};
}

void NetworkSampler::add(ByteCounters counters, std::chrono::steady_clock::time_point at) {
    if (last_) {
        double seconds = std::chrono::duration<double>(at - last_->at).count();
        // Without elapsed time no row is added, but the reading still becomes the next baseline.
        if (seconds > 0) {
            auto row = rates(last_->counters, counters, seconds);
            if (count_ < kHistoryRows) {
                rows_[(first_ + count_++) % kHistoryRows] = row;
            } else {
                rows_[first_] = row;  // over the oldest
                // The row just written becomes the newest; from 59 the start wraps to 0.
                first_ = (first_ + 1) % kHistoryRows;
            }
        }
    }
    last_ = Reading{counters, at};
}

nlohmann::ordered_json NetworkSampler::snapshot() const {
    auto downs = nlohmann::ordered_json::array();
    for (size_t i = 0; i < count_; ++i) downs.push_back(rows_[(first_ + i) % kHistoryRows][0]);
    // Without rows, the index below would wrap under zero.
    if (count_ == 0) return {{"rx", 0}, {"tx", 0}, {"history", std::move(downs)}};
    const auto& newest = rows_[(first_ + count_ - 1) % kHistoryRows];
    return {{"rx", newest[0]}, {"tx", newest[1]}, {"history", std::move(downs)}};
}

}  // namespace pallimor
