/*
 * Jobs go into one shared queue and are taken by threads looping in work(); submit() wakes a
 * waiting thread or starts another. A thread cannot join itself, so on leaving its loop it records
 * its id, and a later submit() or stop() joins it. One mutex guards the queue, the counters and
 * the thread list; it is released while a job runs, so a job may submit others.
 */
#include "core/worker_pool.h"

#include "core/thread_name.h"

#include <algorithm>

namespace pallimor {

namespace {

thread_local const WorkerPool* currentPool = nullptr;

}  // namespace

WorkerPool::WorkerPool(std::string name, boost::asio::io_context& reactor, WorkerLimits limits)
    : name_(std::move(name)), reactor_(reactor), limits_(limits) {}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::runsThisThread() const { return currentPool == this; }

unsigned WorkerPool::threads() const {
    std::lock_guard lock(mutex_);
    return live_;
}

void WorkerPool::submit(Job job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        return;  // the job goes with this frame, outside the lock
    }
    jobs_.push_back(std::move(job));
    joinEnded();
    // A woken thread counts as idle until it has the lock, so the queue's length is compared, not
    // just idle_ > 0. With one idle thread and two quick submits, the first sees 1 <= 1 and wakes
    // it; the second sees 2 <= 1 fail and starts a thread.
    if (jobs_.size() <= idle_) {
        wake_.notify_one();
        return;
    }
    if (live_ < std::max(1u, limits_.mostThreads)) {
        ++live_;
        threads_.emplace_back([this] { work(); });
    }
    // Otherwise the job waits for the first thread to come free.
}

void WorkerPool::work() {
    nameThisThread(name_);
    currentPool = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        // The predicate is checked once more at the time-out, so a job arriving at that moment is
        // still taken.
        const bool woken = wake_.wait_for(lock, limits_.idleEnd, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (stopping_ || !woken) break;
        {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
        }  // the job's captures go before the lock is taken again
        lock.lock();
    }
    currentPool = nullptr;
    finished_.push_back(std::this_thread::get_id());
    --live_;
    ended_.notify_all();
}

void WorkerPool::joinEnded() {
    for (auto id : finished_) {
        auto it = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
        if (it == threads_.end()) continue;
        it->join();  // returns at once: the thread has left its loop
        threads_.erase(it);
    }
    finished_.clear();
}

void WorkerPool::stop() {
    std::deque<Job> dropped;
    std::list<std::thread> threads;
    {
        std::unique_lock lock(mutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
        dropped.swap(jobs_);
        wake_.notify_all();
        ended_.wait(lock, [this] { return live_ == 0; });
        threads.swap(threads_);
        finished_.clear();
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace pallimor
