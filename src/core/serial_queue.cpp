#include "core/serial_queue.h"

#include <pthread.h>

namespace pallimor {

void nameThisThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

SerialQueue::SerialQueue(std::string name)
    : name_(std::move(name)), guard_(io_.get_executor()) {
    thread_ = std::thread([this] {
        nameThisThread(name_);
        io_.run();
    });
}

SerialQueue::~SerialQueue() {
    guard_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace pallimor
