#pragma once
// The sound keys through libpulse (PulseAudio, or PipeWire's pulse server): the default
// output's volume and mute, the default input's mute, the choice of output. Its state is
// kept from the server's own change events, so reading it costs nothing and starts no
// program. A connection of its own, made again whenever a change finds the server gone.

#include "features/deck_actions/sound_control.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace pallimor {

class PulseSound final : public SoundControl {
public:
    // Starts libpulse's thread and tries the user's server (never starting one); each request
    // to it may take `timeout`.
    explicit PulseSound(std::string clientName, std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~PulseSound() override;
    PulseSound(const PulseSound&) = delete;
    PulseSound& operator=(const PulseSound&) = delete;

    std::optional<SoundState> state() const override;
    Result<int> changeVolume(int percent) override;
    Result<bool> toggleMute() override;
    Result<bool> toggleMicMute() override;
    Result<void> useOutput(const std::string& id) override;

private:
    struct Defaults {
        std::string sink, source;
    };
    // All with the loop's lock held.
    Result<void> connected();
    void drop();
    void refresh();
    void refreshed();
    void publish(std::optional<SoundState> state);
    Result<void> await(pa_operation* operation, const bool& done);
    Result<Defaults> defaults();

    static void onContextState(pa_context* context, void* self);

    const std::string clientName_;
    const std::chrono::milliseconds timeout_;
    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    // The refresh in progress, on the loop's thread.
    bool refreshing_ = false, again_ = false;
    int waiting_ = 0;
    SoundState building_;

    mutable std::mutex mutex_;  // guards state_, read from any thread
    std::optional<SoundState> state_;
};

}  // namespace pallimor
