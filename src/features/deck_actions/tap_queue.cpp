#include "features/deck_actions/tap_queue.h"

namespace pallimor {

void TapQueue::tap(const std::string& key, std::function<void(int taps)> run) {
    {
        std::lock_guard hold(mutex_);
        if (auto it = waiting_.find(key); it != waiting_.end()) {
            ++it->second;
            return;
        }
        waiting_[key] = 1;
    }
    queue_.post([this, key, run = std::move(run)] {
        int taps = 0;
        {
            // Taps from now on make a run of their own, after this one.
            std::lock_guard hold(mutex_);
            taps = waiting_[key];
            waiting_.erase(key);
        }
        run(taps);
    });
}

}  // namespace pallimor
