#pragma once
// Test support: the one way a test waits for something another thread or process does.
// It looks at the condition until it holds or the deadline passes, so a slow or busy
// machine only makes the wait longer, never the test wrong. It looks again after 1 ms,
// then less and less often, at most 50 ms apart: a quick change is seen at once, and a
// condition that runs a tool or asks the program does not load the machine it waits on.
// The condition is looked at once more when the deadline has passed.
//
// A test that must show that something does NOT happen within a time passes that time
// as the deadline and expects false; a comment there says why the time is what it is.

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace pallimor::test {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + deadline;
    milliseconds pause{1};
    for (;;) {
        if (condition()) return true;
        const auto now = steady_clock::now();
        if (now >= until) return false;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(pause, until - now));
        pause = std::min(pause * 2, milliseconds(50));
    }
}

}  // namespace pallimor::test
