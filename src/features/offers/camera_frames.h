#pragma once
// Offered by phone media: when the phone's camera last sent a picture, for GET /info.

#include <chrono>
#include <optional>

namespace pallimor {

class CameraFrames {
public:
    virtual ~CameraFrames() = default;
    // When the newest picture arrived; nothing before the first. Safe from any thread.
    virtual std::optional<std::chrono::steady_clock::time_point> lastFrameAt() const = 0;
};

}  // namespace pallimor
