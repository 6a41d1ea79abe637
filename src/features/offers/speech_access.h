#pragma once

#include <functional>

namespace pallimor {

// The speech engine's readiness as the tray shows it. On Linux nobody is asked:
// the engine is "authorised" once its model has loaded and "restricted" when the
// model is missing; the other two states exist for platforms that ask the user.
enum class SpeechPermission { notDetermined = 0, denied = 1, restricted = 2, authorised = 3 };

// What the tray needs from speech recognition: its state, and a way to ask for it.
class SpeechAccess {
public:
    virtual ~SpeechAccess() = default;
    virtual SpeechPermission permission() const = 0;
    // Asks for permission when it has not been asked yet; does nothing otherwise.
    virtual void authorize() = 0;
    // Told once the state leaves "not determined", from whatever thread decided it; the
    // listener only hands the news on. An empty listener ends the telling.
    virtual void setOnDecided(std::function<void()> listener) = 0;
};

}  // namespace pallimor
