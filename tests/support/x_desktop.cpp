// Xlib only here: its macros (None, Bool, Status) would clash with the tests' headers.
#include "x_desktop.h"

#include <X11/Xlib.h>

namespace pallimor::test {

void XDesktop::closeWindow(const std::string& window) const {
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) throw std::runtime_error("cannot open " + display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);  // flushes the event
}

}  // namespace pallimor::test
