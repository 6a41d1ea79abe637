#pragma once
// Test support: the one way a test waits for something another thread does. It looks at
// the condition every few milliseconds until it holds or the deadline passes, so a slow
// or busy machine only makes the wait longer, never the test wrong.

#include <chrono>
#include <functional>
#include <thread>

namespace pallimor::test {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace pallimor::test
