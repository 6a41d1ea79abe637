/*
 * Keeps a short in-memory history of outcomes: record() adds at the front and drops the oldest,
 * toJSON() copies it out, and one mutex lets them run on different threads.
 */
#include "features/deck_actions/recent_outcomes.h"

#include "core/text.h"

namespace pallimor {

std::int64_t RecentOutcomes::systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void RecentOutcomes::record(const std::string& path, bool ok, const std::string& message) {
    // Messages come from the system (a program's error, a file name): the page gets JSON text.
    Entry entry{path, ok, isValidUtf8(message) ? message : std::string("(unreadable message)"), now_()};
    // Taken only once the entry is built, so neither the clock nor the text check runs under the
    // lock.
    std::lock_guard hold(mutex_);
    entries_.push_front(std::move(entry));
    // The 21st entry pushes out the oldest; one removal is enough because each call adds one.
    if (entries_.size() > kKept) entries_.pop_back();
}

nlohmann::ordered_json RecentOutcomes::toJSON() const {
    auto out = nlohmann::ordered_json::array();
    std::lock_guard hold(mutex_);
    for (const auto& entry : entries_)
        out.push_back({{"path", entry.path}, {"ok", entry.ok}, {"message", entry.message}, {"at", entry.at}});
    return out;
}

}  // namespace pallimor
