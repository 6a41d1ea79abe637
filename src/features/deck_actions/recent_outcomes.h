#pragma once
// The last 20 outcomes of the phone's taps, newest first, for GET /outcomes.

#include "features/offers/outcome_log.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace pallimor {

class RecentOutcomes final : public OutcomeLog {
public:
    static constexpr size_t kKept = 20;
    using Clock = std::function<std::int64_t()>;  // unix seconds

    explicit RecentOutcomes(Clock now = systemSeconds) : now_(std::move(now)) {}

    void record(const std::string& path, bool ok, const std::string& message) override;
    // [{"path", "ok", "message", "at"}, …], newest first.
    nlohmann::ordered_json toJSON() const;

    static std::int64_t systemSeconds();

private:
    struct Entry {
        std::string path;
        bool ok;
        std::string message;
        std::int64_t at;
    };
    const Clock now_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;  // newest first
};

}  // namespace pallimor
