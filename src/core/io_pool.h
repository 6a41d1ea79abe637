#pragma once
// Threads that run one Asio context: the network pool (sockets, TLS, timers and the
// short work of the queues on it) and the thread of a queue that has one of its own.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <thread>
#include <vector>

namespace pallimor {

class IoPool {
public:
    // One thread is named `name`; several are `name`-0, `name`-1, ….
    IoPool(std::string name, unsigned threads);
    ~IoPool();
    IoPool(const IoPool&) = delete;
    IoPool& operator=(const IoPool&) = delete;

    boost::asio::io_context& context() { return io_; }
    // Ends the threads once the work they are running returns; queued work is dropped.
    // Called by the destructor too; a second call does nothing.
    void stop();

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace pallimor
