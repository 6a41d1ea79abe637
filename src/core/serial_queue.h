#pragma once
// A named serial work queue: one thread running its own event loop. Work posted to
// it runs in order, one item at a time; timers made on its executor fire on it too.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <string>
#include <thread>

namespace pallimor {

class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const { return name_; }
    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }
    bool runningHere() { return io_.get_executor().running_in_this_thread(); }

    template <typename F>
    void post(F&& work) { boost::asio::post(io_, std::forward<F>(work)); }

private:
    std::string name_;
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// Names the calling thread as it shows in ps and debuggers (at most 15 bytes kept).
void nameThisThread(const std::string& name);

}  // namespace pallimor
