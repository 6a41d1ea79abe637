#pragma once
// The speech engines, loaded when someone is about to speak and let go when nobody has
// for a while: a loaded model holds about 100 MB, which a service that runs all day
// should not keep for a Voice view that is seldom opened. Recordings and dictations
// borrow an engine, use it on one thread at a time and give it back; a second engine is
// loaded only while two of them overlap.

#include "core/serial_queue.h"
#include "core/worker_pool.h"
#include "features/voice_notes/speech_recogniser.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pallimor {

struct SpeechEngineLimits {
    unsigned most = 2;
    std::chrono::milliseconds idleRelease = std::chrono::minutes(10);
};

class SpeechEngines {
public:
    // `modelReadable` tells, without loading anything, whether the model is there to load.
    SpeechEngines(SpeechRecogniserFactory factory, std::function<bool()> modelReadable, WorkerPool& workers,
                  SpeechEngineLimits limits = {});
    ~SpeechEngines();

    bool modelReadable() const;
    // Loads one engine ahead of use when none is loaded or loading (the Voice view opened).
    void prepare();
    // Hands an engine to `lent` on a "speech" worker queue: an idle one, else a newly
    // loaded one while fewer than `most` exist, else the first one given back. `engine` is
    // null when the model could not load. The borrower uses it on one thread at a time and
    // gives it back.
    using Lent = std::function<void(std::unique_ptr<SpeechRecogniser> engine)>;
    void borrow(Lent lent);
    void giveBack(std::unique_ptr<SpeechRecogniser> engine);
    // Engines loaded now, idle or lent.
    unsigned loaded() const;
    // Drops the borrowers still waiting, waits for work running on the speech queues and
    // lets every idle engine go. Nothing is lent afterwards.
    void stop();

private:
    struct Slot {
        explicit Slot(WorkerPool& workers) : queue("speech", workers) {}
        SerialQueue queue;
        enum class State { empty, loading, idle, lent } state = State::empty;
        std::unique_ptr<SpeechRecogniser> engine;  // while idle
        std::chrono::steady_clock::time_point idleSince;
    };
    void load(Slot& slot, Lent lent);  // on the slot's queue
    void lend(Slot& slot, Lent lent);  // with mutex_ held; the slot is idle
    void armRelease();                 // with mutex_ held
    void releaseIdle();                // on the release queue

    const SpeechRecogniserFactory factory_;
    const std::function<bool()> modelReadable_;
    const SpeechEngineLimits limits_;
    std::vector<std::unique_ptr<Slot>> slots_;
    SerialQueue releasing_;  // the idle timer's queue
    std::unique_ptr<boost::asio::steady_timer> releaseTimer_;

    mutable std::mutex mutex_;
    std::deque<Lent> waiting_;
    bool releaseArmed_ = false;
    bool stopping_ = false;
};

}  // namespace pallimor
