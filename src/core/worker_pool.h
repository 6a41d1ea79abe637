#pragma once
// Threads for work that may wait: child processes, downloads, speech recognition. A thread
// is started when work arrives and none is free (up to a limit) and ends after a while
// without work, so a service at rest keeps none. Serial queues run on it; it is never
// used for work that must answer quickly while the others wait (that is the network
// pool's job).

#include "core/job.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pallimor {

struct WorkerLimits {
    unsigned mostThreads = 12;  // more than the service has queues that may wait at once
    std::chrono::milliseconds idleEnd{std::chrono::seconds(30)};  // a thread without work this long ends
};

class WorkerPool {
public:
    // `reactor` waits for the timers and sockets of the queues on this pool (their work
    // still runs here); it must run while the pool is used.
    WorkerPool(std::string name, boost::asio::io_context& reactor, WorkerLimits limits = {});
    // Stops first when stop() has not been called.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `job` on a free thread, a new one when none is free and the limit allows, else
    // after the jobs before it. Dropped once stopped.
    void submit(Job job);
    // Drops the jobs not yet started, waits for those running and ends the threads. A
    // second call does nothing. Never from one of the pool's own threads.
    void stop();

    boost::asio::io_context& reactor() const { return reactor_; }
    // Whether the calling thread is one of this pool's.
    bool runsThisThread() const;
    // Threads alive now (for tests and the idle benchmark).
    unsigned threads() const;

private:
    void work();
    void joinEnded();  // with mutex_ held

    const std::string name_;
    boost::asio::io_context& reactor_;
    const WorkerLimits limits_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;   // work arrived, or stopping
    std::condition_variable ended_;  // a thread ended
    std::deque<Job> jobs_;
    unsigned idle_ = 0;  // threads waiting for work
    unsigned live_ = 0;
    bool stopping_ = false;
    std::list<std::thread> threads_;
    std::vector<std::thread::id> finished_;  // threads that ended and are still to be joined
};

}  // namespace pallimor
