#include "platform/linux/xtest_keys.h"

#include "platform/linux/keysyms.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <vector>

namespace pallimor {

namespace {

// Xlib's default handler ends the process on any protocol error; a refused key must not.
int ignoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

Result<void> XTestKeys::press(const Shortcut& keys) {
    std::lock_guard hold(mutex_);
    static const bool handlerSet = (XSetErrorHandler(ignoreError), true);
    (void)handlerSet;
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return Error{"Cannot reach the display " + display_ + " to press keys"};
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return Error{"The display " + display_ + " cannot take keys (no XTest)"};
    }
    std::vector<KeyCode> codes;
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    for (const auto& name : keysymNames(keys)) {
        KeySym symbol = keysymNamed(name);
        KeyCode code = symbol == 0 ? 0 : XKeysymToKeycode(display, symbol);
        if (code == 0) {
            XCloseDisplay(display);
            return Error{"No key \"" + name + "\" on this keyboard"};
        }
        // A character on its key's shifted level ("+" shares a key with "=") needs Shift
        // held, or the window gets the other character.
        const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol &&
                             XkbKeycodeToKeysym(display, code, 0, 1) == symbol;
        if (shifted && shift != 0 && std::find(codes.begin(), codes.end(), shift) == codes.end()) codes.push_back(shift);
        codes.push_back(code);
    }
    for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return {};
}

}  // namespace pallimor
