#pragma once
// Plays the phone's microphone into one output device (by default the virtual device
// named BlackHole), so that other programs can record it as a microphone. Chunks of
// 16-bit PCM become float samples and are queued on one stream; while more than a quarter
// second waits to be played, new chunks are dropped rather than delayed.

#include "core/console.h"
#include "features/phone_media/audio_output.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallimor {

class AudioOut {
public:
    static constexpr unsigned kSampleRate = 16000;
    static constexpr long kMaxQueuedFrames = 4000;

    // The output device for `match`, or nothing (after saying why). `system` is the audio
    // system reached, or why it could not be.
    static std::shared_ptr<AudioOut> create(const std::string& match, Result<std::unique_ptr<AudioSystem>> system,
                                            const ConsoleLine& say);
    // The first device whose id or description holds `match`, ignoring case.
    static std::optional<AudioDevice> findOutputDevice(const std::vector<AudioDevice>& devices, std::string_view match);
    // Little-endian signed 16-bit samples as floats in [-1, 1); a trailing odd byte is ignored.
    static std::vector<float> samplesFrom(std::string_view pcm16);

    AudioOut(std::unique_ptr<AudioSystem> system, std::unique_ptr<AudioPlayback> playback, std::string deviceName);
    ~AudioOut();

    // Queues one chunk and returns at once; dropped whole while more than kMaxQueuedFrames
    // frames wait, or when it alone is longer than that. A chunk shorter than one sample
    // is ignored.
    void play(std::string_view pcm16);

    const std::string& deviceName() const { return deviceName_; }
    // Frames queued and not yet taken by the device.
    long queuedFrames() const;

private:
    std::unique_ptr<AudioSystem> system_;
    std::unique_ptr<AudioPlayback> playback_;
    std::string deviceName_;
    // Shared with the completions, which run on the audio system's thread: they never
    // hold the AudioOut itself, so it always ends on its owner's thread.
    struct Queued {
        std::mutex lock;  // guards frames
        long frames = 0;
    };
    std::shared_ptr<Queued> queued_ = std::make_shared<Queued>();
};

}  // namespace pallimor
