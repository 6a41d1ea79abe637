#pragma once
// Taps on a key become runs on a queue, with at most one run waiting per key: taps that
// come while one waits join it, and the run is told how many it stands for. A phone tapping
// 50 times a second cannot pile up work, and no tap is lost (three taps on "Next slide"
// still turn three slides).

#include "core/serial_queue.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace pallimor {

class TapQueue {
public:
    explicit TapQueue(SerialQueue& queue) : queue_(queue) {}

    // Posts `run` for `key` unless a run for it waits; then the tap joins that one.
    void tap(const std::string& key, std::function<void(int taps)> run);

private:
    SerialQueue& queue_;
    std::mutex mutex_;
    std::map<std::string, int> waiting_;  // taps per key whose run has not begun
};

}  // namespace pallimor
