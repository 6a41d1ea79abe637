#pragma once
// Serves the route table over TLS on the HTTPS port: starts the listener with an
// identity, restarts it when a newer identity arrives, and retries it when it fails.
//
// Runs on the main thread: start() and stop() must be called there (other threads post
// to the main thread first), and every delayed step hops back there.

#include "core/console.h"
#include "core/main_thread.h"
#include "features/feature.h"
#include "http/server.h"
#include "tls/tls_identity.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace pallimor {

struct HTTPSTimings {
    std::chrono::milliseconds pause{500};        // after cancelling the old listener
    std::chrono::milliseconds retryDelay{3000};  // after a failure
    int lastAttempt = 10;                        // attempts 0 to lastAttempt for one identity
};

class HTTPSListener : public std::enable_shared_from_this<HTTPSListener> {
public:
    // Listeners run on the network threads and hand requests to `routes` on its queue.
    HTTPSListener(NetworkContext network, uint16_t port, MainThread& mainThread,
                  std::shared_ptr<RequestHandler> routes, ConsoleLine say, HTTPSTimings timings = {});

    // (Re)starts HTTPS with `identity` as attempt 0. Retries still pending for an
    // earlier identity are dropped.
    void start(const TLSIdentity& identity);
    // Closes the listener and drops every pending step; connections already open finish.
    void stop();
    // Whether a listener is up right now.
    bool listening() const { return current_ != nullptr; }

private:
    void startAttempt(const TLSIdentity& identity, int attempt, uint64_t generation);
    void create(const TLSIdentity& identity, int attempt, uint64_t generation);
    void onFailure(const TLSIdentity& identity, int attempt, uint64_t generation, const std::error_code& error);
    // Runs `step` on the main thread after `delay`, unless this object is gone or a newer
    // start (or a stop) came meanwhile.
    void later(std::chrono::milliseconds delay, uint64_t generation, std::function<void(HTTPSListener&)> step);

    NetworkContext network_;
    uint16_t port_;
    MainThread& mainThread_;
    std::shared_ptr<RequestHandler> routes_;
    ConsoleLine say_;
    HTTPSTimings timings_;
    std::shared_ptr<HTTPServer> current_;  // the listener in service, if any
    uint64_t generation_ = 0;              // bumped by every start and stop
};

}  // namespace pallimor
