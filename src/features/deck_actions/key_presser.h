#pragma once
// What the slide keys and the user's shortcuts need: pressing keys for the user, into the
// window that has the keyboard focus. The platform presses them (XTest on X11, the desktop
// portal on Wayland).

#include "core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace pallimor {

struct Shortcut {
    std::vector<std::string> modifiers;  // "Control", "Alt", "Shift", "Super", in the order written
    std::string key;                     // an X keysym name: "Page_Down", "F5", "t"
};

// "Ctrl+Alt+T", "F5", "Super+L", "PageDown": modifiers first, the key last, joined by "+",
// case ignored for modifiers and the usual short names. The error says what is wrong.
Result<Shortcut> parseShortcut(std::string_view text);

// The X keysym names to press down in order (and release in reverse): each modifier's
// left-hand key, then the key.
std::vector<std::string> keysymNames(const Shortcut& keys);

class KeyPresser {
public:
    virtual ~KeyPresser() = default;
    // Presses and releases the shortcut; the error says why it could not (no display, an
    // unknown key, the desktop refused).
    virtual Result<void> press(const Shortcut& keys) = 0;
};

}  // namespace pallimor
