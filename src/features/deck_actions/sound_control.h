#pragma once
// What the sound keys need from the system's sound server: the default output's volume
// and mute, the default input's mute, and the choice of output. The platform provides it
// through libpulse (PulseAudio or PipeWire's pulse server).

#include "core/result.h"

#include <optional>
#include <string>
#include <vector>

namespace pallimor {

// The outcome of every change asked of a sound server that is gone or never ran.
inline constexpr const char* kSoundServerUnreachable = "Sound server not reachable";

struct SoundOutput {
    std::string id;           // the server's name for it
    std::string description;  // what people see; may be empty
};

struct SoundState {
    int volumePercent = 0;  // the default output's loudest channel
    bool muted = false;
    bool micMuted = false;
    std::vector<SoundOutput> outputs;  // in the server's order
    std::string currentOutput;         // the default output's id
};

class SoundControl {
public:
    virtual ~SoundControl() = default;
    // The state as last heard from the server, which tells of every change; nothing while
    // the server cannot be reached. Safe from any thread, never waits.
    virtual std::optional<SoundState> state() const = 0;
    // The rest wait for the server's answer, so they run on a queue that may wait; a server
    // that cannot be reached is tried again each time and gives kSoundServerUnreachable.
    // Moves the default output's volume by `percent` (negative: down), within 0..100 %; a
    // volume already above 100 % is not raised further.
    // Gives the new volume in %.
    virtual Result<int> changeVolume(int percent) = 0;
    // Give whether it is muted now.
    virtual Result<bool> toggleMute() = 0;
    virtual Result<bool> toggleMicMute() = 0;
    // Makes `id` the default output and moves the streams playing elsewhere to it.
    virtual Result<void> useOutput(const std::string& id) = 0;
};

}  // namespace pallimor
