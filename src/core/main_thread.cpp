/*
 * Passes work from any thread to the one inside run(), in the order posted. The mutex guards the
 * queue and the quit state together, so the waiting thread sees both consistently.
 */
#include "core/main_thread.h"

namespace pallimor {

void PlainMainLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

int PlainMainLoop::run() {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quitting_ || !work_.empty(); });
            // Quitting comes before queued work: what is still waiting when quit() is called does
            // not run.
            if (quitting_) return code_;
            next = std::move(work_.front());
            work_.pop_front();
        }
        // Runs with the mutex released, so the work may itself call post() or quit().
        next();
    }
}

void PlainMainLoop::quit(int code) {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
        code_ = code;
    }
    wake_.notify_one();
}

}  // namespace pallimor
