/*
 * Runs one Asio context on a fixed set of named threads. The work guard keeps run() from returning
 * while the queue is empty, so the threads last until stop().
 */
#include "core/io_pool.h"

#include "core/thread_name.h"

namespace pallimor {

IoPool::IoPool(std::string name, unsigned threads)
    : io_(static_cast<int>(threads)), guard_(io_.get_executor()) {
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this, label = threads == 1 ? name : name + "-" + std::to_string(i)] {
            nameThisThread(label);
            io_.run();
        });
    }
}

IoPool::~IoPool() { stop(); }

void IoPool::stop() {
    guard_.reset();
    io_.stop();
    // Joined threads are no longer joinable, which makes a second stop() harmless. It must be
    // called from outside the pool, as a thread cannot join itself.
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

}  // namespace pallimor
