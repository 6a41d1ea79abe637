#include "core/serial_queue.h"

#include <pthread.h>

namespace pallimor {

void nameThisThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

SerialQueue::SerialQueue(std::string name)
    : name_(std::move(name)),
      own_(std::make_unique<boost::asio::io_context>(1)),
      guard_(own_->get_executor()),
      strand_(own_->get_executor()) {
    thread_ = std::thread([this] {
        nameThisThread(name_);
        own_->run();
    });
}

SerialQueue::SerialQueue(std::string name, boost::asio::io_context& io)
    : name_(std::move(name)), strand_(io.get_executor()) {}

SerialQueue::~SerialQueue() {
    if (!own_) return;
    guard_.reset();
    own_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace pallimor
