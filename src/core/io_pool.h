#pragma once
// The threads that carry socket I/O for every listener and connection. Each
// connection runs on its own strand, so the pool may have several threads.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <thread>
#include <vector>

namespace pallimor {

class IoPool {
public:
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
