#pragma once
// Serves the route table over TLS on port + 2: starts the listener with an identity,
// restarts it when a newer identity arrives, and retries it when it fails.
//
// Runs on the main thread: startHTTPS() must be called there (other threads post to the
// main thread first), and every delayed step hops back there.

#include "core/console.h"
#include "core/main_thread.h"
#include "core/serial_queue.h"
#include "http/server.h"
#include "tls/tls_identity.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace pallimor {

struct HTTPSTimings {
    std::chrono::milliseconds pause{500};        // after cancelling the old listener
    std::chrono::milliseconds retryDelay{3000};  // after a failure
    int lastAttempt = 10;                        // attempts 0 to lastAttempt for one identity
};

class HTTPSStarter : public std::enable_shared_from_this<HTTPSStarter> {
public:
    // `current` is the process's HTTPS listener slot, written only on the main thread.
    // Listeners run on `io` and hand requests to `routes` on `queue`.
    HTTPSStarter(boost::asio::io_context& io, uint16_t port, SerialQueue& queue, MainThread& mainThread,
                 std::shared_ptr<RequestHandler> routes, std::shared_ptr<HTTPServer>& current,
                 ConsoleLine say = consoleLines(), HTTPSTimings timings = {});

    // (Re)starts HTTPS with `identity` as attempt 0. Retries still pending for an
    // earlier identity are dropped.
    void startHTTPS(const TLSIdentity& identity);

private:
    void startAttempt(const TLSIdentity& identity, int attempt, uint64_t generation);
    void create(const TLSIdentity& identity, int attempt, uint64_t generation);
    void onFailure(const TLSIdentity& identity, int attempt, uint64_t generation, const std::error_code& error);
    // Runs `step` on the main thread after `delay`, unless this object is gone or a newer
    // identity was started meanwhile.
    void later(std::chrono::milliseconds delay, uint64_t generation, std::function<void(HTTPSStarter&)> step);

    boost::asio::io_context& io_;
    uint16_t port_;
    SerialQueue& queue_;
    MainThread& mainThread_;
    std::shared_ptr<RequestHandler> routes_;
    std::shared_ptr<HTTPServer>& current_;
    ConsoleLine say_;
    HTTPSTimings timings_;
    uint64_t generation_ = 0;  // bumped by every startHTTPS
};

}  // namespace pallimor
