#pragma once
// A named serial work queue. Work posted to it runs in order, one item at a time; timers
// made on its executor fire on it too. It either owns a named thread or is a strand on
// threads that already run (the network pool), which saves a thread hop per item.
//
// Whatever runs on the queue holds its turn (a lock). dispatch() takes the turn on the
// caller's own thread when nobody holds it and nothing posted waits, so a connection on
// any thread can have its request handled where it was read, without a hand-off to the
// queue's thread and back.

#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cassert>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace pallimor {

// A queue's turn: held by whatever runs on the queue, shared with the work still on its
// way so that work finishing after the queue is gone never touches freed memory.
struct QueueTurn {
    std::mutex mutex;
    std::atomic<int> waiting{0};  // batches the queue's strand has handed on and not finished
};

// Runs what the queue's strand gives it on the underlying context, holding the queue's
// turn. It never runs anything inline, so a turn is never taken twice on one thread.
class TurnExecutor {
public:
    TurnExecutor(boost::asio::io_context::executor_type inner, std::shared_ptr<QueueTurn> turn)
        : inner_(inner), turn_(std::move(turn)) {}

    boost::asio::io_context& query(boost::asio::execution::context_t) const noexcept { return inner_.context(); }
    static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
        return boost::asio::execution::blocking.never;
    }
    TurnExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }

    template <typename F>
    void execute(F&& work) const;

    friend bool operator==(const TurnExecutor& a, const TurnExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.turn_ == b.turn_;
    }
    friend bool operator!=(const TurnExecutor& a, const TurnExecutor& b) noexcept { return !(a == b); }

private:
    boost::asio::io_context::executor_type inner_;
    std::shared_ptr<QueueTurn> turn_;
};

class SerialQueue {
public:
    using Executor = boost::asio::strand<TurnExecutor>;

    explicit SerialQueue(std::string name);                    // on a thread of its own
    SerialQueue(std::string name, boost::asio::io_context& io);  // on the threads running `io`
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const { return name_; }
    // The context the queue's work runs on: its own (one thread, the queue's) or the one
    // it was given.
    boost::asio::io_context& context() const { return io_; }
    // Whether that context is the queue's own, run by its one thread alone.
    bool ownsThread() const { return own_ != nullptr; }
    Executor executor() const { return strand_; }
    // Whether the calling thread holds the queue's turn.
    bool runningHere() const;

    template <typename F>
    void post(F&& work) { boost::asio::post(strand_, std::forward<F>(work)); }
    // Runs `work` at once on the calling thread when the queue is free and nothing posted
    // waits (or the caller is already on it); otherwise as post() does.
    template <typename F>
    void dispatch(F&& work) {
        if (runningHere()) return work();
        if (turn_->waiting.load() > 0) return post(std::forward<F>(work));
        std::unique_lock<std::mutex> turn(turn_->mutex, std::try_to_lock);
        if (!turn) return post(std::forward<F>(work));
        Held held(turn_.get());
        work();
    }
    // Runs `work` on the queue after everything posted before it, and returns once it has
    // run. Never call it from the queue itself, which includes a handler dispatch() runs on
    // another thread.
    template <typename F>
    void runAndWait(F&& work) {
        assert(!runningHere());
        std::promise<void> done;
        post([&work, &done] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    friend class TurnExecutor;

    // Marks the calling thread as holding a queue's turn; turns taken inside another
    // queue's work stack up.
    struct Held {
        explicit Held(const QueueTurn* turn);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        const QueueTurn* turn;
        const Held* outer;
    };
    static thread_local const Held* innermost_;

    std::string name_;
    std::unique_ptr<boost::asio::io_context> own_;
    boost::asio::io_context& io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    std::shared_ptr<QueueTurn> turn_ = std::make_shared<QueueTurn>();
    Executor strand_;
    std::thread thread_;
};

template <typename F>
void TurnExecutor::execute(F&& work) const {
    ++turn_->waiting;
    boost::asio::post(inner_, [turn = turn_, work = std::forward<F>(work)]() mutable {
        {
            std::lock_guard<std::mutex> held(turn->mutex);
            SerialQueue::Held here(turn.get());
            work();
        }
        --turn->waiting;
    });
}

// Names the calling thread as it shows in ps and debuggers (at most 15 bytes kept).
void nameThisThread(const std::string& name);

}  // namespace pallimor
