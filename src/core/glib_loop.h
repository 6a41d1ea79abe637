#pragma once
// A thread running a GLib main context of its own: where GIO's file monitors and D-Bus
// connections made on it deliver their events. The process's global default context is
// not used: it is iterated only when the desktop toolkit happens to run GLib's loop, not
// under the console build's or the tests' plain main loop.

#include <functional>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace pallimor {

class GLibLoop {
public:
    explicit GLibLoop(std::string name = "glib");
    // Ends the loop and waits for its thread; what was set up on it must be taken down first.
    ~GLibLoop();
    GLibLoop(const GLibLoop&) = delete;
    GLibLoop& operator=(const GLibLoop&) = delete;

    GMainContext* context() const { return context_; }
    // Runs `work` on the loop's thread (with the context as the thread's default, so what
    // GIO makes there delivers there) and returns once it has run. From the loop's own
    // thread it runs at once.
    void runAndWait(const std::function<void()>& work);
    bool runsThisThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

}  // namespace pallimor
