#pragma once
// What the apps feature needs from a system to start an application and to show it.

#include "core/result.h"

#include <optional>
#include <string>

namespace pallimor {

class AppLauncher {
public:
    virtual ~AppLauncher() = default;
    // Main thread. Starts the application at a catalogue path, detached from this
    // service, and returns once it has been started; the error says why it could not.
    virtual Result<void> launch(const std::string& path) const = 0;
};

class AppIconPainter {
public:
    virtual ~AppIconPainter() = default;
    // Main thread. PNG bytes of a size × size picture of the icon of the application at a
    // catalogue path (a generic one when it has none); nothing when no picture can be made.
    virtual std::optional<std::string> paint(const std::string& path, int size) const = 0;
    // Main thread. The same for an icon of the theme named `name` (a deck action's).
    virtual std::optional<std::string> paintThemed(const std::string& name, int size) const {
        (void)name;
        (void)size;
        return std::nullopt;
    }
};

}  // namespace pallimor
