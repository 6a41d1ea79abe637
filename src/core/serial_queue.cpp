#include "core/serial_queue.h"

#include <pthread.h>

namespace pallimor {

thread_local const SerialQueue::Turn* SerialQueue::innermostTurn_ = nullptr;

void nameThisThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

SerialQueue::Turn::Turn(const SerialQueue* queue)
    : queue(queue), outer(innermostTurn_) {
    innermostTurn_ = this;
}

SerialQueue::Turn::~Turn() { innermostTurn_ = outer; }

bool SerialQueue::runningHere() const {
    for (const Turn* turn = innermostTurn_; turn; turn = turn->outer)
        if (turn->queue == this) return true;
    return false;
}

SerialQueue::SerialQueue(std::string name)
    : name_(std::move(name)),
      own_(std::make_unique<boost::asio::io_context>(1)),
      io_(*own_),
      guard_(own_->get_executor()),
      strand_(TurnExecutor(own_->get_executor(), this)) {
    thread_ = std::thread([this] {
        nameThisThread(name_);
        own_->run();
    });
}

SerialQueue::SerialQueue(std::string name, boost::asio::io_context& io)
    : name_(std::move(name)), io_(io), strand_(TurnExecutor(io.get_executor(), this)) {}

SerialQueue::~SerialQueue() {
    if (!own_) return;
    guard_.reset();
    own_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace pallimor
