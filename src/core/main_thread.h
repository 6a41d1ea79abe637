#pragma once
// The one way to hop onto the main thread. The program's main thread runs the
// desktop toolkit's event loop; tests and the console build use PlainMainLoop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace pallimor {

class MainThread {
public:
    virtual ~MainThread() = default;
    virtual void post(std::function<void()> work) = 0;
};

// A blocking queue drained by whichever thread calls run().
class PlainMainLoop final : public MainThread {
public:
    void post(std::function<void()> work) override;
    // Runs posted work until quit() is called; returns the code given to quit().
    int run();
    void quit(int code);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool quitting_ = false;
    int code_ = 0;
};

}  // namespace pallimor
