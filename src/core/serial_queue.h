#pragma once
// A named serial work queue. Work posted to it runs in order, one item at a time; timers
// made on its executor fire on it too. It either owns a named thread or is a strand on
// threads that already run (the network pool), which saves a thread hop per item.

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace pallimor {

class SerialQueue {
public:
    using Executor = boost::asio::strand<boost::asio::io_context::executor_type>;

    explicit SerialQueue(std::string name);                    // on a thread of its own
    SerialQueue(std::string name, boost::asio::io_context& io);  // on the threads running `io`
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const { return name_; }
    // The context the queue's work runs on: its own (one thread, the queue's) or the one
    // it was given.
    boost::asio::io_context& context() const { return strand_.get_inner_executor().context(); }
    // Whether that context is the queue's own, run by its one thread alone.
    bool ownsThread() const { return own_ != nullptr; }
    Executor executor() const { return strand_; }
    bool runningHere() const { return strand_.running_in_this_thread(); }

    template <typename F>
    void post(F&& work) { boost::asio::post(strand_, std::forward<F>(work)); }
    // Runs `work` at once when the caller is on a thread of the queue's context and the
    // queue is idle (no hand-off to another thread); otherwise as post() does.
    template <typename F>
    void dispatch(F&& work) { boost::asio::dispatch(strand_, std::forward<F>(work)); }
    // Runs `work` on the queue after everything posted before it, and returns once it has
    // run. Never call it from the queue itself.
    template <typename F>
    void runAndWait(F&& work) {
        std::promise<void> done;
        post([&work, &done] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    std::string name_;
    std::unique_ptr<boost::asio::io_context> own_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    Executor strand_;
    std::thread thread_;
};

// Names the calling thread as it shows in ps and debuggers (at most 15 bytes kept).
void nameThisThread(const std::string& name);

}  // namespace pallimor
