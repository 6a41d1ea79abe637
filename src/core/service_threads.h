#pragma once
// Every thread the service's own work runs on, made in one place so the program and its
// tests run the queues alike:
// - "net-0", "net-1": sockets, TLS, timers, and the queues of short work on them;
// - "http": the plain listener's connections and the "http" queue that runs every request
//   handler (a connection on another thread runs its handler inline when the queue is free),
//   and the statistics' queue, whose 1 s tick is then the only thread woken at rest;
// - "work": threads made on demand for work that may wait (child processes, downloads,
//   speech recognition), none kept at rest.
// The platform's libraries keep their own (Qt's main thread, PulseAudio's, GLib's).

#include "core/io_pool.h"
#include "core/serial_queue.h"
#include "core/worker_pool.h"

namespace pallimor {

class ServiceThreads {
public:
    ServiceThreads() = default;
    ~ServiceThreads() { stop(); }
    ServiceThreads(const ServiceThreads&) = delete;
    ServiceThreads& operator=(const ServiceThreads&) = delete;

    boost::asio::io_context& network() { return network_.context(); }
    SerialQueue& http() { return http_; }
    WorkerPool& workers() { return workers_; }

    // Ends them, the waiting kind first: call it once the features have stopped, so that
    // no work is still on its way to a feature.
    void stop() {
        workers_.stop();
        http_.stop();
        network_.stop();
    }

private:
    IoPool network_{"net", 2};
    SerialQueue http_{"http"};
    WorkerPool workers_{"work", network_.context()};
};

}  // namespace pallimor
