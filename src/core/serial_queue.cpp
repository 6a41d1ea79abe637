#include "core/serial_queue.h"

#include "core/io_pool.h"
#include "core/worker_pool.h"

#include <boost/asio/post.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>

namespace pallimor {

struct SerialQueue::State {
    State(std::string name, boost::asio::io_context& io, WorkerPool* pool) : name(std::move(name)), io(io), pool(pool) {}

    const std::string name;
    boost::asio::io_context& io;
    WorkerPool* const pool;  // null: the threads running `io` carry the queue
    std::stop_source stopping;

    std::mutex mutex;
    std::condition_variable idle;  // told when nothing runs any more
    std::deque<Job> waiting;
    bool busy = false;     // the turn is held, or a pass over `waiting` is on its way
    bool running = false;  // a piece of work (or a dispatcher) is inside now
    bool closed = false;
};

thread_local const SerialQueue::Inside* SerialQueue::innermost_ = nullptr;

namespace {

// How many pieces one pass over a shared thread runs before it lets other work in.
constexpr int kBatch = 64;

[[noreturn]] void fatal(const std::string& what) {
    std::fprintf(stderr, "pallimor: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

SerialQueue::SerialQueue(std::string name) : own_(std::make_unique<IoPool>(name, 1)) {
    state_ = std::make_shared<State>(std::move(name), own_->context(), nullptr);
}

SerialQueue::SerialQueue(std::string name, boost::asio::io_context& io)
    : state_(std::make_shared<State>(std::move(name), io, nullptr)) {}

SerialQueue::SerialQueue(std::string name, WorkerPool& pool)
    : state_(std::make_shared<State>(std::move(name), pool.reactor(), &pool)) {}

SerialQueue::~SerialQueue() {
    stop();
    if (own_) own_->stop();
}

const std::string& SerialQueue::name() const { return state_->name; }

boost::asio::io_context& SerialQueue::context() const { return state_->io; }

SerialQueue::Executor SerialQueue::executor() const { return Executor(state_); }

boost::asio::io_context& SerialQueue::Executor::query(boost::asio::execution::context_t) const noexcept {
    return state_->io;
}

bool SerialQueue::runningHere() const { return inside(*state_); }

std::stop_token SerialQueue::stopToken() const { return state_->stopping.get_token(); }

void SerialQueue::post(Job work) { enqueue(state_, std::move(work)); }

bool SerialQueue::runAndWait(Job work) {
    if (runningHere()) fatal("runAndWait on the \"" + state_->name + "\" queue from its own work would wait forever");
    std::promise<void> ran;
    auto done = ran.get_future();
    post([work = std::move(work), ran = std::move(ran)]() mutable {
        work();
        ran.set_value();
    });
    try {
        done.get();
        return true;
    } catch (const std::future_error&) {  // dropped unrun: the queue was stopped
        return false;
    }
}

void SerialQueue::stop() {
    state_->stopping.request_stop();
    std::deque<Job> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        dropped.swap(state_->waiting);
    }
    dropped.clear();  // outside the lock: what the work held may post elsewhere as it goes
    if (runningHere()) return;  // called from the queue's own work: that work is the last
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return !state_->running; });
}

bool SerialQueue::inside(const State& state) {
    for (const Inside* in = innermost_; in; in = in->outer)
        if (in->state == &state) return true;
    return false;
}

bool SerialQueue::carries(const State& state) {
    return state.pool ? state.pool->runsThisThread() : state.io.get_executor().running_in_this_thread();
}

void SerialQueue::enqueue(const std::shared_ptr<State>& state, Job work) {
    {
        std::unique_lock lock(state->mutex);
        if (state->closed) {
            lock.unlock();
            return;  // the work goes with this frame, outside the lock
        }
        state->waiting.push_back(std::move(work));
        if (state->busy) return;
        state->busy = true;
    }
    schedule(state);
}

void SerialQueue::schedule(const std::shared_ptr<State>& state) {
    if (state->pool) state->pool->submit([state] { pass(state); });
    else boost::asio::post(state->io, [state] { pass(state); });
}

// Runs what waits, a batch at a time, on a thread that carries the queue.
void SerialQueue::pass(const std::shared_ptr<State>& state) {
    Inside here{state.get(), innermost_};
    innermost_ = &here;
    bool more = false;
    for (int n = 0;; ++n) {
        std::unique_lock lock(state->mutex);
        if (state->closed || state->waiting.empty()) {
            state->busy = false;
            break;
        }
        if (n == kBatch) {  // more waits: other work on these threads gets a turn first
            more = true;
            break;
        }
        {
            Job job = std::move(state->waiting.front());
            state->waiting.pop_front();
            state->running = true;
            lock.unlock();
            job();
        }  // the work's captures go while it still counts as running
        lock.lock();
        state->running = false;
        state->idle.notify_all();
    }
    innermost_ = here.outer;
    if (more) schedule(state);
}

SerialQueue::Turn::Turn(const std::shared_ptr<State>& state) : state_(state) {
    std::lock_guard lock(state->mutex);
    taken_ = !state->busy && !state->closed && state->waiting.empty();
    if (!taken_) return;
    state->busy = true;
    state->running = true;
    here_ = {state.get(), innermost_};
    innermost_ = &here_;
}

SerialQueue::Turn::~Turn() {
    if (!taken_) return;
    innermost_ = here_.outer;
    {
        std::lock_guard lock(state_->mutex);
        state_->running = false;
        state_->idle.notify_all();
        if (state_->closed || state_->waiting.empty()) {
            state_->busy = false;
            return;
        }
    }
    // Work came while the turn was held here: the queue's own threads take it from here.
    schedule(state_);
}

}  // namespace pallimor
