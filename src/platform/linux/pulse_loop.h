#pragma once
// Helpers for libpulse's threaded main loop, shared by the audio output and the sound keys.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/result.h"

namespace pallimor::pulse {

// Holds the loop's lock for a scope; never taken on the loop's own thread.
class Locked {
public:
    explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

inline void wake(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// With the lock held, waits until `done` holds; false when `timeout` passed first. The
// callbacks that change what `done` looks at wake the loop's waiters.
inline bool waitUntil(pa_threaded_mainloop* loop, pa_context* context, std::chrono::milliseconds timeout,
                      const std::function<bool()>& done) {
    struct Alarm {
        pa_threaded_mainloop* loop;
        bool rang = false;
    } alarm{loop};
    pa_time_event* event = pa_context_rttime_new(
        context, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* alarm = static_cast<Alarm*>(data);
            alarm->rang = true;
            wake(alarm->loop);
        },
        &alarm);
    while (!done() && !alarm.rang) pa_threaded_mainloop_wait(loop);
    if (event) pa_threaded_mainloop_get_api(loop)->time_free(event);
    return done();
}

inline Error serverError(pa_context* context, const std::string& what) {
    return Error{what + pa_strerror(pa_context_errno(context))};
}

}  // namespace pallimor::pulse
