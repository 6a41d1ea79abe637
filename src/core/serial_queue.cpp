#include "core/serial_queue.h"

#include <pthread.h>

namespace pallimor {

thread_local const SerialQueue::Held* SerialQueue::innermost_ = nullptr;

void nameThisThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

SerialQueue::Held::Held(const QueueTurn* turn) : turn(turn), outer(innermost_) { innermost_ = this; }

SerialQueue::Held::~Held() { innermost_ = outer; }

bool SerialQueue::runningHere() const {
    for (const Held* held = innermost_; held; held = held->outer)
        if (held->turn == turn_.get()) return true;
    return false;
}

SerialQueue::SerialQueue(std::string name)
    : name_(std::move(name)),
      own_(std::make_unique<boost::asio::io_context>(1)),
      io_(*own_),
      guard_(own_->get_executor()),
      strand_(TurnExecutor(own_->get_executor(), turn_)) {
    thread_ = std::thread([this] {
        nameThisThread(name_);
        own_->run();
    });
}

SerialQueue::SerialQueue(std::string name, boost::asio::io_context& io)
    : name_(std::move(name)), io_(io), strand_(TurnExecutor(io.get_executor(), turn_)) {}

SerialQueue::~SerialQueue() {
    if (!own_) return;
    guard_.reset();
    own_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace pallimor
