#include "platform/linux/xtest_keys.h"

#include "platform/linux/keysyms.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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
    for (const auto& name : keysymNames(keys)) {
        KeySym symbol = keysymNamed(name);
        KeyCode code = symbol == 0 ? 0 : XKeysymToKeycode(display, symbol);
        if (code == 0) {
            XCloseDisplay(display);
            return Error{"No key \"" + name + "\" on this keyboard"};
        }
        codes.push_back(code);
    }
    for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return {};
}

}  // namespace pallimor
