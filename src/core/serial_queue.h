#pragma once
// A named serial work queue: what is posted to it runs in order, one piece at a time,
// on one of the threads that carry it. It has a thread of its own, or shares the network
// pool's threads (short work: requests, timers, sockets) or the worker pool's (work that
// may wait). Timers and sockets made on its executor complete on it.
//
// The rules, all kept here:
// - post() queues the work behind everything posted before.
// - dispatch() runs the work at once on the calling thread, whatever thread it is, when
//   the queue is idle and nothing waits; otherwise it queues it like post(). Work posted
//   before is never overtaken, and the queue's own threads never wait for a caller.
// - A completion of a timer or socket on the queue runs at once when it arrives on a
//   thread that carries the queue and the queue is idle; otherwise it is queued.
// - runningHere() tells whether the calling thread is inside the queue's work (also
//   inside another queue's work that dispatched to this one).
// - stop() asks the tools and downloads of the queue's work to end (stopToken), drops
//   what has not started, waits for the piece running now and refuses all later work.
//   The owner calls it first when it stops, before anything the work refers to goes.
// - runAndWait() from the queue's own work would wait for itself: it ends the program
//   with a message, in every build.

#include "core/job.h"
#include "core/thread_name.h"

#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <stop_token>
#include <string>
#include <utility>

namespace pallimor {

class IoPool;
class WorkerPool;

class SerialQueue {
    struct State;

public:
    class Executor;

    explicit SerialQueue(std::string name);                      // on a thread of its own
    SerialQueue(std::string name, boost::asio::io_context& io);  // on the threads running `io`
    SerialQueue(std::string name, WorkerPool& pool);             // on the worker pool
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const;
    // The context that waits for the queue's timers and sockets.
    boost::asio::io_context& context() const;
    // Whether that context is the queue's own, run by its one thread alone.
    bool ownsThread() const { return own_ != nullptr; }
    Executor executor() const;
    bool runningHere() const;
    // Asked to stop by stop(): tools and downloads started by the queue's work watch it.
    std::stop_token stopToken() const;

    void post(Job work);
    template <typename F>
    void dispatch(F&& work);
    // Runs `work` on the queue after everything posted before it and returns once it has
    // run: true, or false when the queue was stopped before it could.
    bool runAndWait(Job work);
    // See the rules above. A second call does nothing more.
    void stop();

private:
    struct Inside;
    class Turn;
    // Used by the templates, with the state kept out of the header.
    static bool inside(const State& state);
    static bool carries(const State& state);
    static void enqueue(const std::shared_ptr<State>& state, Job work);
    // Hands a pass over the waiting work to the threads that carry the queue.
    static void schedule(const std::shared_ptr<State>& state);
    static void pass(const std::shared_ptr<State>& state);
    static thread_local const Inside* innermost_;

    std::shared_ptr<State> state_;
    std::unique_ptr<IoPool> own_;
};

// The queue's executor, for Asio's timers, sockets and streams.
class SerialQueue::Executor {
public:
    explicit Executor(std::shared_ptr<State> state, bool never = false) : state_(std::move(state)), never_(never) {}

    boost::asio::io_context& query(boost::asio::execution::context_t) const noexcept;
    boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
        return never_ ? boost::asio::execution::blocking_t(boost::asio::execution::blocking.never)
                      : boost::asio::execution::blocking_t(boost::asio::execution::blocking.possibly);
    }
    Executor require(boost::asio::execution::blocking_t::never_t) const { return Executor(state_, true); }
    Executor require(boost::asio::execution::blocking_t::possibly_t) const { return Executor(state_, false); }

    template <typename F>
    void execute(F&& work) const;

    friend bool operator==(const Executor& a, const Executor& b) noexcept {
        return a.state_ == b.state_ && a.never_ == b.never_;
    }
    friend bool operator!=(const Executor& a, const Executor& b) noexcept { return !(a == b); }

private:
    std::shared_ptr<State> state_;
    bool never_;
};

// The queues whose work the calling thread is inside, innermost first.
struct SerialQueue::Inside {
    const State* state;
    const Inside* outer;
};

// Holds the queue's turn on the calling thread for as long as it lives; on release, work
// queued meanwhile is handed to the queue's threads.
class SerialQueue::Turn {
public:
    // Takes the turn when the queue is idle and nothing waits; check taken().
    explicit Turn(const std::shared_ptr<State>& state);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool taken() const { return taken_; }

private:
    const std::shared_ptr<State>& state_;
    bool taken_;
    Inside here_{};
};

template <typename F>
void SerialQueue::dispatch(F&& work) {
    if (inside(*state_)) return work();
    Turn turn(state_);
    if (!turn.taken()) return enqueue(state_, Job(std::forward<F>(work)));
    work();
}

template <typename F>
void SerialQueue::Executor::execute(F&& work) const {
    if (!never_) {
        if (SerialQueue::inside(*state_)) return work();
        if (SerialQueue::carries(*state_)) {
            Turn turn(state_);
            if (turn.taken()) return work();
        }
    }
    SerialQueue::enqueue(state_, Job(std::forward<F>(work)));
}

}  // namespace pallimor
