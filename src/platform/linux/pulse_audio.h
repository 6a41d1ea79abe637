#pragma once
// The audio system through libpulse, which PulseAudio and PipeWire's pulse server both
// speak: output devices are its sinks (never its sources), and the phone's microphone is
// one playback stream into a sink. All libpulse work runs on its own thread, under its lock.

#include "features/phone_media/audio_output.h"

#include <chrono>
#include <memory>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;

namespace pallimor {

class PulseAudio final : public AudioSystem {
public:
    // Reaches the user's sound server, never starting one, within `timeout`; fails with the
    // server's reason (e.g. "Connection refused").
    static Result<std::unique_ptr<AudioSystem>> connect(const std::string& clientName,
                                                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~PulseAudio() override;

    Result<std::vector<AudioDevice>> outputDevices() override;
    Result<std::unique_ptr<AudioPlayback>> play(const AudioDevice& device, unsigned sampleRate) override;

private:
    PulseAudio(pa_threaded_mainloop* loop, pa_context* context, std::chrono::milliseconds timeout)
        : loop_(loop), context_(context), timeout_(timeout) {}

    pa_threaded_mainloop* loop_;
    pa_context* context_;
    std::chrono::milliseconds timeout_;  // for each request to the server
};

}  // namespace pallimor
