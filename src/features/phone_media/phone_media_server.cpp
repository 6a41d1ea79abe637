/*
 * Accepts phones on a TLS port, limits how many may wait without the code, and passes on the audio
 * and pictures of those that showed it. accept() takes one socket at a time and gives it to
 * admit(), which registers and starts a connection; that connection then calls back
 * authenticate(), handle() and ended(). The connection tables are touched on the queue alone,
 * while the latest picture is shared with other threads under a lock.
 */
#include "features/phone_media/phone_media_server.h"

#include "features/phone_media/phone_connection.h"
#include "features/phone_media/stream_code.h"
#include "http/acceptor.h"

#include <vector>

namespace pallimor {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
// At most this many connections without the code, besides the phones streaming, once a
// flood has passed.
constexpr size_t kQuietConnections = 4;
}  // namespace

PhoneMediaServer::PhoneMediaServer(SerialQueue& queue, std::string accessCode, std::shared_ptr<AudioOut> audio,
                                   ConsoleLine say, PhoneMediaLimits limits, MemoryPressure::GiveBack giveBack)
    : queue_(queue),
      accessCode_(std::move(accessCode)),
      audio_(std::move(audio)),
      say_(std::move(say)),
      limits_(limits),
      pressure_(MemoryPressure::make(kQuietConnections, std::move(giveBack))),
      // A cap reached is a flood: its memory goes back once its connections are gone.
      unauthenticatedGate_(ConnectionGate::make(
          GateLimits{.perPeer = limits.maxUnauthenticatedPerPeer, .total = limits.maxUnauthenticated},
          [pressure = pressure_] { pressure->press(); })) {}

Result<void> PhoneMediaServer::startWebSocket(uint16_t port, const TLSIdentity& identity) {
    auto tls = serverContext(identity);
    if (!tls) return tls.error();
    auto acceptor = openAcceptor(queue_.executor(), port);
    if (!acceptor) return acceptor.error();
    // TLS context and socket are made before this, so a failure returns with no member changed.
    // Waiting here means port_ is set when the caller goes on.
    queue_.runAndWait([&] {
        tls_ = std::move(tls).value();
        // Read back from the socket, because port 0 lets the system choose.
        port_ = acceptor->local_endpoint().port();
        wsListener_.emplace(std::move(acceptor).value());
        retry_.emplace(queue_.executor());
        accept();
    });
    return {};
}

void PhoneMediaServer::stop() {
    queue_.runAndWait([this] {
        stopped_ = true;
        boost::system::error_code ignored;
        if (wsListener_) wsListener_->close(ignored);
        if (retry_) retry_->cancel();
        // Closing a connection calls ended(), which erases it from connections_. Gathering the
        // live ones first keeps that from invalidating the loop over the map.
        std::vector<std::shared_ptr<PhoneConnection>> open;
        for (auto& [id, weak] : connections_)
            if (auto connection = weak.lock()) open.push_back(std::move(connection));
        for (auto& connection : open) connection->close();
    });
}

void PhoneMediaServer::accept() {
    wsListener_->async_accept(queue_.executor(), [weak = weak_from_this()](boost::system::error_code ec, tcp::socket socket) {
        auto self = weak.lock();
        // Closing the listener delivers operation_aborted; stopped_ also catches an accept that
        // had already completed by then.
        if (!self || self->stopped_ || ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors or memory, most likely: that passes.
            self->retry_->expires_after(std::chrono::milliseconds(100));
            // Accepting again without the pause would spin for as long as the shortage lasts.
            self->retry_->async_wait([weak](boost::system::error_code waited) {
                if (auto self = weak.lock(); self && !waited && !self->stopped_) self->accept();
            });
            return;
        }
        self->admit(std::move(socket));
        self->accept();
    });
}

void PhoneMediaServer::admit(tcp::socket socket) {
    boost::system::error_code ec;
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;  // gone already
    uint64_t id = nextID_++;
    auto connection = std::make_shared<PhoneConnection>(std::move(socket), *tls_, weak_from_this(), id, limits_.maxMessage,
                                                        pressure_->hold(1));
    // Room is made here, on the queue: a connection dropped for it ends before this one starts.
    auto ticket = unauthenticatedGate_->admit(peer.address(), [weak = std::weak_ptr<PhoneConnection>(connection)] {
        // Held weakly, so the gate's callback does not keep a finished connection and its buffers
        // alive.
        if (auto dropped = weak.lock()) dropped->close();
    });
    if (!ticket) return;  // closes as it goes out of scope
    // The map does not own the connection: the handlers that start() leaves pending keep it alive,
    // and it is freed when the last of them is done.
    connections_[id] = connection;
    unauthenticated_.emplace(id, std::move(*ticket));
    connection->start(limits_.authTimeout);
}

bool PhoneMediaServer::authenticate(uint64_t id, std::string_view code) {
    if (!isStreamCode(code, accessCode_)) return false;
    unauthenticated_.erase(id);
    return true;
}

// A phone that showed the code has already left unauthenticated_, so the second erase then finds
// nothing.
void PhoneMediaServer::ended(uint64_t id) {
    connections_.erase(id);
    unauthenticated_.erase(id);
}

void PhoneMediaServer::handle(char type, std::string_view payload) {
    if (type == 'A') {
        if (audio_) audio_->play(payload);
    } else if (type == 'V') {
        // The payload points into the connection's read buffer, which is cleared after this
        // returns. The picture is copied here once and shared from then on.
        auto frame = std::make_shared<const std::string>(payload);
        {
            std::lock_guard guard(lock_);
            latestFrame_ = frame;
            lastFrameAt_ = std::chrono::steady_clock::now();
        }
        // Called after the lock is released, so a handler may itself call latestFrame() without
        // deadlock.
        if (onFrame_) onFrame_(frame);
    }
}

CameraFrame PhoneMediaServer::latestFrame() const {
    // One lock covers both reads, so the time belongs to the picture returned with it.
    std::lock_guard guard(lock_);
    return {latestFrame_, lastFrameAt_};
}

}  // namespace pallimor
