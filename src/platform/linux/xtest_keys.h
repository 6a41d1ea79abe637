#pragma once
// Pressing keys for the user on an X11 desktop through the XTest extension: the keys go to
// whichever window has the keyboard focus, as if typed.

#include "features/deck_actions/key_presser.h"

#include <mutex>
#include <string>

namespace pallimor {

class XTestKeys final : public KeyPresser {
public:
    // `display` as in $DISPLAY; it is opened for each press, so a restarted X server or a
    // display that appears later still works.
    explicit XTestKeys(std::string display) : display_(std::move(display)) {}
    Result<void> press(const Shortcut& keys) override;

private:
    const std::string display_;
    std::mutex mutex_;  // Xlib calls from one thread at a time
};

}  // namespace pallimor
