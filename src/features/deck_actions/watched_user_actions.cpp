#include "features/deck_actions/watched_user_actions.h"

#include "core/text.h"

#include <algorithm>

namespace pallimor {

WatchedUserActions::WatchedUserActions(std::unique_ptr<UserActionFolder> folder, WatchFolders watch, WorkerPool& workers,
                                       ConsoleLine say)
    : folder_(std::move(folder)), watch_(std::move(watch)), say_(std::move(say)), queue_("user-actions", workers) {}

void WatchedUserActions::start() {
    if (!folder_) return;
    // Watch first: a change during the first reading then leads to another one.
    if (watch_) watching_ = watch_({folder_->path()}, [this] { queue_.post([this] { reread(); }); });
    queue_.runAndWait([this] { reread(); });
}

void WatchedUserActions::stop() {
    watching_.reset();
    queue_.stop();
}

std::shared_ptr<const WatchedUserActions::Actions> WatchedUserActions::current() const {
    std::lock_guard hold(mutex_);
    return current_;
}

std::optional<UserAction> WatchedUserActions::find(const std::string& path) const {
    auto actions = current();
    for (const auto& action : *actions)
        if (action.path == path) return action;
    return std::nullopt;
}

void WatchedUserActions::reread() {
    // A broken file is told once, not again at every change of its neighbours; told again
    // once it was fixed and broke anew, or broke in another way.
    std::set<std::string> skipped;
    auto actions = folder_->scan([&skipped](const std::string& line) { skipped.insert(line); });
    for (const auto& line : skipped)
        if (!told_.contains(line)) say_(line);
    told_ = std::move(skipped);

    struct Keyed {
        std::string key;
        UserAction action;
    };
    std::vector<Keyed> keyed;
    for (auto& action : actions) {
        // The phone gets names and paths as JSON text, which must be UTF-8.
        if (!isValidUtf8(action.name) || !isValidUtf8(action.path)) continue;
        std::string key = nameSortKey(action.name);
        keyed.push_back({std::move(key), std::move(action)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    auto fresh = std::make_shared<Actions>();
    for (auto& k : keyed) fresh->push_back(std::move(k.action));
    std::lock_guard hold(mutex_);
    current_ = std::move(fresh);
}

}  // namespace pallimor
