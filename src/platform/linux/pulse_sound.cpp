/*
 * Shows and changes the sound server's default output, its volume and mute, and the default
 * microphone's mute, over one libpulse context on a threaded main loop. Server events start a
 * refresh, whose callbacks gather a new state on the loop's thread and publish it whole for
 * `state()` to copy. A change takes the loop's lock, calls `connected()`, then sends its requests
 * one after another, waiting for each answer in `await()`. It does not write its result into the
 * published state, which follows from the server's event. The context and the refresh's fields
 * belong to the loop's lock, the published state to its own mutex.
 */
#include "platform/linux/pulse_sound.h"

#include "platform/linux/pulse_loop.h"

#include <algorithm>
#include <cmath>

namespace pallimor {

namespace {

using pulse::Locked;
using pulse::waitUntil;
using pulse::wake;

// A request's answer: filled by its callback on the loop's thread, read once `done`.
template <typename T>
struct Reply {
    pa_threaded_mainloop* loop;
    T value{};
    bool done = false;
    // Also serves the mute lookups as a mark that the device's record came before the end of the
    // answer.
    bool ok = false;
    // The waiter sleeps in `waitUntil` and looks at `done` only when woken, so without the wake it
    // would sleep on until the timeout.
    void finish(bool succeeded) {
        ok = succeeded;
        done = true;
        wake(loop);
    }
};

// `data` must be a live `Reply<bool>`. The replies sit on the waiting caller's stack, which holds
// because `await` cancels a request it gives up on.
void onSuccess(pa_context*, int success, void* data) { static_cast<Reply<bool>*>(data)->finish(success != 0); }

// PA_VOLUME_NORM is 100 %, and higher volumes give more than 100. Rounding lets a percentage
// survive the trip through the server's units: 41 % is set as 26870 of 65536, which reads back as
// 41.
int percentOf(pa_volume_t volume) { return int(std::lround(double(volume) * 100.0 / PA_VOLUME_NORM)); }

}  // namespace

// Tries the server at once, so a state can be shown before the first change. This can hold the
// caller for up to `timeout`.
PulseSound::PulseSound(std::string clientName, std::chrono::milliseconds timeout)
    : clientName_(std::move(clientName)), timeout_(timeout), loop_(pa_threaded_mainloop_new()) {
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) return;
    Locked locked(loop_);
    (void)connected();  // a server that is not there yet is tried again at the first change
}

PulseSound::~PulseSound() {
    if (!loop_) return;
    {
        Locked locked(loop_);
        drop();
    }
    // The lock must be free by now: stopping waits for the loop's thread to end, and that thread
    // needs the lock to get there.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

// Needs only the mutex, so a reader does not wait for the loop's lock. Empty while no server is
// reached, and until the first refresh after connecting has finished.
std::optional<SoundState> PulseSound::state() const {
    std::lock_guard hold(mutex_);
    return state_;
}

void PulseSound::publish(std::optional<SoundState> state) {
    std::lock_guard hold(mutex_);
    state_ = std::move(state);
}

// Runs on the loop's thread, which already holds the lock. The dead context stays in `context_`;
// the next `connected()` finds it not ready and drops it.
void PulseSound::onContextState(pa_context* context, void* data) {
    auto* self = static_cast<PulseSound*>(data);
    auto state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state)) {
        // The server went: the keys show no state until a change reaches it again.
        self->refreshing_ = false;
        self->publish(std::nullopt);
    }
    wake(self->loop_);
}

// Call with the loop's lock held, and not from the loop's thread, as it may wait. A ready context
// is kept; any other is replaced by a new one.
Result<void> PulseSound::connected() {
    if (!loop_) return Error{kSoundServerUnreachable};
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return {};
    drop();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName_.c_str());
    if (!context_) return Error{kSoundServerUnreachable};
    // Set before connecting, as this callback is what wakes the wait below when the state changes.
    pa_context_set_state_callback(context_, &PulseSound::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        drop();
        return Error{kSoundServerUnreachable};
    }
    pa_context* context = context_;
    waitUntil(loop_, context_, timeout_, [context] {
        auto state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    // The state alone tells how the wait ended: after a timeout the context is still on its way,
    // after a refusal it has failed, and neither is ready.
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
        drop();
        return Error{kSoundServerUnreachable};
    }
    // Every change to outputs, inputs and the defaults brings a fresh state.
    pa_context_set_subscribe_callback(
        context_, [](pa_context*, pa_subscription_event_type_t, uint32_t, void* self) { static_cast<PulseSound*>(self)->refresh(); },
        this);
    auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    // Giving up the reference does not cancel the request; libpulse carries it on by itself. The
    // same holds for the requests in `refresh()`.
    if (pa_operation* subscribed = pa_context_subscribe(context_, mask, nullptr, nullptr)) pa_operation_unref(subscribed);
    // Only started here, not waited for: the state is published later, from the loop's thread.
    refresh();
    return {};
}

void PulseSound::drop() {
    if (!context_) return;
    // The callbacks go first, since disconnecting changes the context's state and would otherwise
    // call `onContextState` in the middle of this.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    refreshing_ = false;
    publish(std::nullopt);
}

// Reads the defaults, then every output and the default input, and publishes them together.
// Events during a refresh lead to one more afterwards.
void PulseSound::refresh() {
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
    // However many events arrive during a refresh, they only set one flag: ten of them still lead
    // to a single further round.
    if (refreshing_) {
        again_ = true;
        return;
    }
    refreshing_ = true;
    again_ = false;
    pa_operation* asked = pa_context_get_server_info(
        context_,
        [](pa_context* context, const pa_server_info* info, void* data) {
            auto* self = static_cast<PulseSound*>(data);
            // The refresh was given up while this answer was on its way, because the server went.
            if (!self->refreshing_) return;
            self->building_ = {};
            self->building_.currentOutput = info && info->default_sink_name ? info->default_sink_name : "";
            std::string source = info && info->default_source_name ? info->default_source_name : "";
            // Counts the lists still to end. With a default input, the end of the first list takes
            // it from 2 to 1 and the end of the second to 0, which publishes; without one, the
            // outputs alone decide.
            self->waiting_ = source.empty() ? 1 : 2;
            auto onSink = [](pa_context*, const pa_sink_info* sink, int last, void* data) {
                auto* self = static_cast<PulseSound*>(data);
                // `last` is negative on an error as well as positive at the end, so a failed list
                // counts as ended too and does not hold up the refresh.
                if (last) return self->refreshed();
                self->building_.outputs.push_back({sink->name ? sink->name : "", sink->description ? sink->description : ""});
                if (self->building_.currentOutput == (sink->name ? sink->name : "")) {
                    // The loudest channel stands for the device, as in `changeVolume`, so the
                    // figure shown and the one stepped from agree.
                    self->building_.volumePercent = percentOf(pa_cvolume_max(&sink->volume));
                    self->building_.muted = sink->mute != 0;
                }
            };
            if (pa_operation* sinks = pa_context_get_sink_info_list(context, onSink, self)) pa_operation_unref(sinks);
            if (source.empty()) return;
            auto onSource = [](pa_context*, const pa_source_info* info, int last, void* data) {
                auto* self = static_cast<PulseSound*>(data);
                if (last) return self->refreshed();
                self->building_.micMuted = info->mute != 0;
            };
            if (pa_operation* mic = pa_context_get_source_info_by_name(context, source.c_str(), onSource, self))
                pa_operation_unref(mic);
        },
        this);
    if (asked) pa_operation_unref(asked);
    else refreshing_ = false;
}

void PulseSound::refreshed() {
    if (!refreshing_ || --waiting_ > 0) return;
    // Cleared before the further round, as `refresh()` would otherwise only set the flag again and
    // return.
    refreshing_ = false;
    publish(building_);
    wake(loop_);
    if (again_) refresh();
}

// `done` is a reference because the request's callback sets it during the wait, while the loop's
// lock is released.
Result<void> PulseSound::await(pa_operation* operation, const bool& done) {
    if (!operation) return Error{kSoundServerUnreachable};
    // A server that goes while asked never answers: its leaving ends the wait too.
    pa_context* context = context_;
    bool gone = false;
    bool answered = waitUntil(loop_, context_, timeout_, [&] {
        gone = !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        return done || gone;
    });
    // The wait also ends when the server goes, so its result alone does not prove an answer.
    answered = answered && done;
    // Keeps a late callback from writing into a reply whose function has already returned.
    if (!answered) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!answered) return Error{gone ? kSoundServerUnreachable : "The sound server did not answer in time"};
    return {};
}

// The names are copied inside the callback, as the server's record is valid only during it. A
// default the server does not have comes back as an empty name.
Result<PulseSound::Defaults> PulseSound::defaults() {
    Reply<Defaults> reply{loop_};
    auto asked = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* reply = static_cast<Reply<Defaults>*>(data);
            if (info) reply->value = {info->default_sink_name ? info->default_sink_name : "",
                                      info->default_source_name ? info->default_source_name : ""};
            reply->finish(info != nullptr);
        },
        &reply);
    if (auto answered = await(asked, reply.done); !answered) return answered.error();
    if (!reply.ok) return Error{kSoundServerUnreachable};
    return reply.value;
}

// `percent` is a signed step; the result is the percentage after it.
Result<int> PulseSound::changeVolume(int percent) {
    Locked locked(loop_);
    if (auto ready = connected(); !ready) return ready.error();
    // The name is fetched once and used for both reading and setting, so a default that changes in
    // between cannot give one device's volume to another.
    auto names = defaults();
    if (!names) return names.error();
    if (names->sink.empty()) return Error{"There is no output device"};
    Reply<pa_cvolume> volume{loop_};
    auto asked = pa_context_get_sink_info_by_name(
        context_, names->sink.c_str(),
        [](pa_context*, const pa_sink_info* sink, int last, void* data) {
            auto* reply = static_cast<Reply<pa_cvolume>*>(data);
            if (!last) reply->value = sink->volume;
            else reply->finish(reply->value.channels > 0);
        },
        &volume);
    if (auto answered = await(asked, volume.done); !answered) return answered.error();
    if (!volume.ok) return Error{"The output device went away"};
    const pa_volume_t loudest = pa_cvolume_max(&volume.value);
    const int now = percentOf(loudest);
    // Up stops at 100 %; a volume someone set above that is left there, never lowered by "up".
    int target = percent > 0 ? (now >= 100 ? now : std::min(100, now + percent)) : std::max(0, now + percent);
    if (target == now) return now;
    auto wanted = pa_volume_t(std::lround(double(target) * PA_VOLUME_NORM / 100.0));
    // Scaled, so the balance between channels stays as it was.
    if (loudest == PA_VOLUME_MUTED) pa_cvolume_set(&volume.value, volume.value.channels, wanted);
    else pa_cvolume_scale(&volume.value, wanted);
    Reply<bool> set{loop_};
    if (auto answered = await(pa_context_set_sink_volume_by_name(context_, names->sink.c_str(), &volume.value, onSuccess, &set), set.done);
        !answered)
        return answered.error();
    if (!set.ok) return Error{"The sound server refused the volume"};
    return target;
}

// Reads the mute and sets its opposite, then returns the new one: true when the output is now
// muted.
Result<bool> PulseSound::toggleMute() {
    Locked locked(loop_);
    if (auto ready = connected(); !ready) return ready.error();
    auto names = defaults();
    if (!names) return names.error();
    Reply<bool> muted{loop_};
    auto asked = pa_context_get_sink_info_by_name(
        context_, names->sink.c_str(),
        [](pa_context*, const pa_sink_info* sink, int last, void* data) {
            auto* reply = static_cast<Reply<bool>*>(data);
            if (!last) {
                reply->value = sink->mute != 0;
                reply->ok = true;
            } else {
                reply->finish(reply->ok);
            }
        },
        &muted);
    if (auto answered = await(asked, muted.done); !answered) return answered.error();
    if (!muted.ok) return Error{"There is no output device"};
    Reply<bool> set{loop_};
    if (auto answered = await(pa_context_set_sink_mute_by_name(context_, names->sink.c_str(), !muted.value, onSuccess, &set), set.done);
        !answered)
        return answered.error();
    if (!set.ok) return Error{"The sound server refused to mute"};
    return !muted.value;
}

// Works as `toggleMute` does, on the default input.
Result<bool> PulseSound::toggleMicMute() {
    Locked locked(loop_);
    if (auto ready = connected(); !ready) return ready.error();
    auto names = defaults();
    if (!names) return names.error();
    Reply<bool> muted{loop_};
    auto asked = pa_context_get_source_info_by_name(
        context_, names->source.c_str(),
        [](pa_context*, const pa_source_info* source, int last, void* data) {
            auto* reply = static_cast<Reply<bool>*>(data);
            if (!last) {
                reply->value = source->mute != 0;
                reply->ok = true;
            } else {
                reply->finish(reply->ok);
            }
        },
        &muted);
    if (auto answered = await(asked, muted.done); !answered) return answered.error();
    if (!muted.ok) return Error{"There is no microphone"};
    Reply<bool> set{loop_};
    if (auto answered = await(pa_context_set_source_mute_by_name(context_, names->source.c_str(), !muted.value, onSuccess, &set), set.done);
        !answered)
        return answered.error();
    if (!set.ok) return Error{"The sound server refused to mute the microphone"};
    return !muted.value;
}

Result<void> PulseSound::useOutput(const std::string& id) {
    Locked locked(loop_);
    if (auto ready = connected(); !ready) return ready.error();
    Reply<bool> chosen{loop_};
    if (auto answered = await(pa_context_set_default_sink(context_, id.c_str(), onSuccess, &chosen), chosen.done); !answered)
        return answered.error();
    // The choice comes before the streams are listed, so a refused name ends here with no stream
    // moved.
    if (!chosen.ok) return Error{"No output device is called " + id};
    // PulseAudio leaves playing streams where they are; they follow the choice as PipeWire's would.
    Reply<std::vector<uint32_t>> streams{loop_};
    auto asked = pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* input, int last, void* data) {
            auto* reply = static_cast<Reply<std::vector<uint32_t>>*>(data);
            if (!last) reply->value.push_back(input->index);
            else reply->finish(last > 0);
        },
        &streams);
    if (auto answered = await(asked, streams.done); !answered) return answered.error();
    // Moved only after the whole list has come: waiting inside its callback would block the loop's
    // thread, which has to deliver the answers.
    for (uint32_t stream : streams.value) {
        Reply<bool> moved{loop_};
        // A stream that ended meanwhile, or refuses to move, stays out of it.
        (void)await(pa_context_move_sink_input_by_name(context_, stream, id.c_str(), onSuccess, &moved), moved.done);
    }
    return {};
}

}  // namespace pallimor
