/*
 * Keeps an HTTPS server running for the newest identity. start() leads through startAttempt() to
 * create(), and a failure to listen, at once or later, comes to onFailure(), which schedules the
 * next attempt. Each delayed step carries the generation it began with and is dropped once start()
 * or stop() has raised the counter. The callbacks hold weak pointers, so the object must be owned
 * by a shared_ptr.
 */
#include "features/secure_link/https_listener.h"

#include <boost/asio/steady_timer.hpp>

namespace pallimor {

namespace {
const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F  ";
}

HTTPSListener::HTTPSListener(NetworkContext network, uint16_t port, MainThread& mainThread,
                             std::shared_ptr<RequestHandler> routes, ConsoleLine say, HTTPSTimings timings)
    : network_(network),
      port_(port),
      mainThread_(mainThread),
      routes_(std::move(routes)),
      say_(std::move(say)),
      timings_(timings) {}

void HTTPSListener::start(const TLSIdentity& identity) { startAttempt(identity, 0, ++generation_); }

void HTTPSListener::stop() {
    ++generation_;
    if (current_) current_->cancel();
    current_.reset();
}

void HTTPSListener::startAttempt(const TLSIdentity& identity, int attempt, uint64_t generation) {
    if (!current_) return create(identity, attempt, generation);
    // Give the old listener's port a moment to come free before binding it again.
    current_->cancel();
    // Once cleared, the delayed create() finds no listener in service. With the default timings, a
    // retry after a listener that had been up waits 3000 ms and then 500 ms here; after a failed
    // bind nothing is in service, so only the 3000 ms apply.
    current_.reset();
    later(timings_.pause, generation, [identity, attempt, generation](HTTPSListener& self) {
        self.create(identity, attempt, generation);
    });
}

void HTTPSListener::create(const TLSIdentity& identity, int attempt, uint64_t generation) {
    auto context = serverContext(identity);
    // Not retried, unlike a busy port: the same identity would be turned down again.
    if (!context) return say_(kWarning + "HTTPS failed to start: " + context.error().message);
    std::weak_ptr<HTTPSListener> weak = weak_from_this();
    auto server = HTTPServer::listen(network_.io, port_, std::move(context).value(), network_.http, mainThread_,
                                     [weak, identity, attempt, generation](const std::error_code& error) {
                                         if (auto self = weak.lock()) self->onFailure(identity, attempt, generation, error);
                                     },
                                     {}, network_.gate);
    // A port someone else holds is a listener failure: it may come free, so retry.
    if (!server) return onFailure(identity, attempt, generation, server.error().code);
    (*server)->start(routes_);
    current_ = std::move(server).value();
}

void HTTPSListener::onFailure(const TLSIdentity& identity, int attempt, uint64_t generation, const std::error_code& error) {
    if (generation != generation_) return;  // a newer identity has taken over
    say_(kWarning + "HTTPS listener failed (attempt " + std::to_string(attempt + 1) + "): " + error.message());
    // Attempts count from 0, so a lastAttempt of 10 allows eleven; the last failure is printed as
    // attempt 11.
    if (attempt >= timings_.lastAttempt) return;
    later(timings_.retryDelay, generation, [identity, attempt, generation](HTTPSListener& self) {
        self.startAttempt(identity, attempt + 1, generation);
    });
}

void HTTPSListener::later(std::chrono::milliseconds delay, uint64_t generation, std::function<void(HTTPSListener&)> step) {
    auto timer = std::make_shared<boost::asio::steady_timer>(network_.io, delay);
    std::weak_ptr<HTTPSListener> weak = weak_from_this();
    // The handler holds the timer, which would otherwise be destroyed on return and cancel its own
    // wait.
    timer->async_wait([timer, weak, generation, step = std::move(step)](const boost::system::error_code& ec) mutable {
        if (ec) return;
        auto self = weak.lock();
        if (!self) return;
        // The generation is compared only after the hop, on the thread where start() and stop()
        // change it.
        self->mainThread_.post([weak, generation, step = std::move(step)] {
            auto self = weak.lock();
            if (self && generation == self->generation_) step(*self);
        });
    });
}

}  // namespace pallimor
