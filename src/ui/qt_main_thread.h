#pragma once
// The program's main thread running the desktop toolkit's event loop. Icons are drawn
// here, and the tray and its windows live here (so the application object is a widgets one).

#include "core/main_thread.h"

#include <memory>
#include <string>

class QApplication;

namespace pallimor {

class QtMainThread final : public MainThread {
public:
    enum class Screen { user, offscreen };
    // Creates the toolkit's application object; construct on the main thread, once.
    // Without a display (no DISPLAY or WAYLAND_DISPLAY) it runs on the offscreen platform;
    // Screen::offscreen asks for that platform whatever the environment says.
    explicit QtMainThread(Screen screen = Screen::user);
    ~QtMainThread() override;

    void post(std::function<void()> work) override;
    // Runs the event loop; returns the code given to quit().
    int run();
    // Ends the event loop with `code`. Safe from any thread.
    void quit(int code);
    // Whether windows can be seen: false on the offscreen platform (no display, or one
    // that could not be opened).
    bool hasDisplay() const;

private:
    std::string platform_;
    char name_[9] = "pallimor";
    char option_[10] = "-platform";
    int argc_ = 0;
    char* argv_[4] = {};
    std::unique_ptr<QApplication> app_;
};

// The platform to ask for when the environment does not name one: offscreen when there
// is no display, else the display's own with offscreen as the fallback. Empty: leave it
// to the user's QT_QPA_PLATFORM.
const char* qtPlatformFor(const char* qpaPlatform, const char* display, const char* waylandDisplay);

}  // namespace pallimor
