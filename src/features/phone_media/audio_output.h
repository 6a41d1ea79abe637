#pragma once
// The system's audio outputs, as the phone's microphone needs them: the list of output
// devices, and a stream of 32-bit float mono samples played into one of them.

#include "core/result.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pallimor {

struct AudioDevice {
    std::string id;           // the system's own name for it
    std::string description;  // what people see; may be empty
};

// One stream into one device, playing continuously.
class AudioPlayback {
public:
    virtual ~AudioPlayback() = default;
    // Queues `samples` after those queued before and returns at once. `consumed` runs on
    // the audio system's own thread once the device has taken every one of them; it never
    // runs after the playback is gone.
    virtual void schedule(std::vector<float> samples, std::function<void()> consumed) = 0;
};

class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    // The devices that play sound (never those that only record), in the system's order.
    virtual Result<std::vector<AudioDevice>> outputDevices() = 0;
    // A stream at `sampleRate` samples per second, one channel, into `device`.
    virtual Result<std::unique_ptr<AudioPlayback>> play(const AudioDevice& device, unsigned sampleRate) = 0;
};

}  // namespace pallimor
