#include "platform/linux/pulse_audio.h"

#include "platform/linux/pulse_loop.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <deque>
#include <functional>

namespace pallimor {

namespace {

using pulse::Locked;
using pulse::serverError;
using pulse::waitUntil;
using pulse::wake;

// Everything queued goes to the server at once, as the server buffers far more than the
// drop rule lets wait; a buffer counts as consumed once the server's read index passes its
// end, which is polled while any buffer waits.
class PulsePlayback final : public AudioPlayback {
public:
    PulsePlayback(pa_threaded_mainloop* loop, pa_context* context, pa_stream* stream)
        : loop_(loop), context_(context), stream_(stream) {
        const pa_buffer_attr* buffer = pa_stream_get_buffer_attr(stream_);
        capacity_ = buffer ? buffer->maxlength : 0;
    }

    ~PulsePlayback() override {
        Locked locked(loop_);
        if (poll_) pa_threaded_mainloop_get_api(loop_)->time_free(poll_);
        if (timing_) {
            pa_operation_cancel(timing_);
            pa_operation_unref(timing_);
        }
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    void schedule(std::vector<float> samples, std::function<void()> consumed) override {
        Locked locked(loop_);
        pending_.push_back({std::move(samples), 0, std::move(consumed)});
        pump();
    }

private:
    static constexpr pa_usec_t kPollPeriod = 10 * PA_USEC_PER_MSEC;
    static constexpr pa_usec_t kCushion = 40 * PA_USEC_PER_MSEC;

    struct Pending {
        std::vector<float> samples;
        size_t written = 0;
        std::function<void()> consumed;
    };

    // Writes what fits in the server's buffer; a chunk too large for it waits here for room.
    void pump() {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return;
        while (!pending_.empty()) {
            Pending& next = pending_.front();
            uint64_t held = written_ - readIndex_;
            size_t room = held < capacity_ ? (capacity_ - held) / sizeof(float) : 0;
            size_t count = std::min(next.samples.size() - next.written, room);
            if (count == 0) break;
            if (pa_stream_write(stream_, next.samples.data() + next.written, count * sizeof(float), nullptr, 0,
                                PA_SEEK_RELATIVE) != 0)
                break;
            next.written += count;
            written_ += count * sizeof(float);
            if (next.written < next.samples.size()) break;
            lastWrite_ = pa_rtclock_now();
            playing_.push_back({written_, std::move(next.consumed)});
            pending_.pop_front();
        }
        watch();
    }

    // The server holds samples back until it has a cushion (at the start, and after the
    // phone fell behind); once the phone has paused or stopped, what it holds plays out.
    void playTail() {
        if (pa_rtclock_now() - lastWrite_ < kCushion) return;
        if (pa_operation* started = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(started);
    }

    // While anything waits, asks the server for its read index every poll period.
    void watch() {
        if (poll_ || timing_ || (playing_.empty() && pending_.empty())) return;
        poll_ = pa_context_rttime_new(context_, pa_rtclock_now() + kPollPeriod, &PulsePlayback::onPoll, this);
    }

    static void onPoll(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
        auto* self = static_cast<PulsePlayback*>(data);
        api->time_free(event);
        self->poll_ = nullptr;
        self->timing_ = pa_stream_update_timing_info(self->stream_, &PulsePlayback::onTiming, self);
        if (!self->timing_) self->watch();
    }

    static void onTiming(pa_stream* stream, int, void* data) {
        auto* self = static_cast<PulsePlayback*>(data);
        if (self->timing_) pa_operation_unref(self->timing_);
        self->timing_ = nullptr;
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        if (timing && timing->read_index > 0) self->readIndex_ = std::min<uint64_t>(uint64_t(timing->read_index), self->written_);
        if (timing && !timing->playing && self->readIndex_ < self->written_) self->playTail();
        while (!self->playing_.empty() && self->playing_.front().first <= self->readIndex_) {
            auto consumed = std::move(self->playing_.front().second);
            self->playing_.pop_front();
            if (consumed) consumed();
        }
        self->pump();
    }

    pa_threaded_mainloop* loop_;
    pa_context* context_;
    pa_stream* stream_;
    // All under the loop's lock.
    uint64_t capacity_ = 0;   // bytes the server buffers at most
    uint64_t written_ = 0;    // bytes written since the stream began
    uint64_t readIndex_ = 0;  // bytes the server has played, as last heard
    std::deque<Pending> pending_;  // not yet wholly written
    std::deque<std::pair<uint64_t, std::function<void()>>> playing_;  // written: their end, and whom to tell
    pa_usec_t lastWrite_ = 0;
    pa_time_event* poll_ = nullptr;
    pa_operation* timing_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<AudioSystem>> PulseAudio::connect(const std::string& clientName, std::chrono::milliseconds timeout) {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (!loop) return Error{"cannot start the audio thread"};
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), clientName.c_str());
    if (!context) {
        pa_threaded_mainloop_free(loop);
        return Error{"cannot make an audio context"};
    }
    std::unique_ptr<PulseAudio> system(new PulseAudio(loop, context, timeout));
    pa_context_set_state_callback(context, [](pa_context*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); },
                                  loop);
    if (pa_threaded_mainloop_start(loop) < 0) return Error{"cannot start the audio thread"};
    Locked locked(loop);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return serverError(context, "cannot reach the sound server: ");
    bool settled = waitUntil(loop, context, timeout, [context] {
        auto state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return Error{"the sound server did not answer in time"};
    if (pa_context_get_state(context) != PA_CONTEXT_READY) return serverError(context, "cannot reach the sound server: ");
    return std::unique_ptr<AudioSystem>(std::move(system));
}

PulseAudio::~PulseAudio() {
    {
        Locked locked(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

Result<std::vector<AudioDevice>> PulseAudio::outputDevices() {
    struct Listing {
        pa_threaded_mainloop* loop;
        std::vector<AudioDevice> devices;
        bool done = false;
        bool failed = false;
    } listing{loop_};
    Locked locked(loop_);
    pa_operation* operation = pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* sink, int last, void* data) {
            auto* listing = static_cast<Listing*>(data);
            if (last) {
                listing->failed = last < 0;
                listing->done = true;
                wake(listing->loop);
                return;
            }
            listing->devices.push_back({sink->name ? sink->name : "", sink->description ? sink->description : ""});
        },
        &listing);
    if (!operation) return serverError(context_, "cannot list the output devices: ");
    bool answered = waitUntil(loop_, context_, timeout_, [&listing] { return listing.done; });
    if (!answered) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!answered) return Error{"the sound server did not list its devices in time"};
    if (listing.failed) return serverError(context_, "cannot list the output devices: ");
    return std::move(listing.devices);
}

Result<std::unique_ptr<AudioPlayback>> PulseAudio::play(const AudioDevice& device, unsigned sampleRate) {
    Locked locked(loop_);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, sampleRate, 1};
    pa_stream* stream = pa_stream_new(context_, "Phone microphone", &spec, nullptr);
    if (!stream) return serverError(context_, "cannot make the audio stream: ");
    // A low target latency keeps the delay short, with a cushion of 40 ms (two chunks from
    // the phone) before playback starts or resumes, so the phone's small delays do not make
    // the stream run dry at every chunk. (Running dry makes the sink rewind, which programs
    // recording its monitor can hear as lost sound.)
    const uint32_t bytesPerMs = sampleRate * sizeof(float) / 1000;
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = 60 * bytesPerMs;
    buffer.prebuf = 40 * bytesPerMs;
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize = static_cast<uint32_t>(-1);
    pa_stream_set_state_callback(stream, [](pa_stream*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); }, loop_);
    auto fail = [&](const std::string& what) {
        Error error = serverError(context_, what);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        return error;
    };
    if (pa_stream_connect_playback(stream, device.id.c_str(), &buffer, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
        return fail("cannot play into " + device.id + ": ");
    bool settled = waitUntil(loop_, context_, timeout_, [stream] {
        auto state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) return fail("cannot play into " + device.id + ": ");
    return std::unique_ptr<AudioPlayback>(std::make_unique<PulsePlayback>(loop_, context_, stream));
}

}  // namespace pallimor
