#pragma once
// Offered by now playing: transport commands for the deck's media keys, sent to the same
// player the Media view shows.

#include "core/result.h"

#include <functional>
#include <string>

namespace pallimor {

class MediaControl {
public:
    virtual ~MediaControl() = default;
    // Queues "playpause", "next" or "previous"; `done` runs (on now playing's queue) once it
    // was sent, or with why it could not be.
    virtual void control(const std::string& command, std::function<void(Result<void>)> done) = 0;
    // Whether the chosen player plays now. Safe from any thread.
    virtual bool playing() const = 0;
};

}  // namespace pallimor
