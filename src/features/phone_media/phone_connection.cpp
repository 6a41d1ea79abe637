#include "features/phone_media/phone_connection.h"

#include "features/phone_media/phone_media_server.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <sstream>

namespace pallimor {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

namespace {

// A message buffer this large marks a burst worth giving back.
constexpr size_t kLargeBuffer = size_t(1) << 20;
// Replies waiting for a phone that does not read: beyond this, words so far are dropped
// (the final text never is, and there is one per dictation).
constexpr size_t kMostWaitingReplies = 16;

// As people write it: an IPv4 phone on the dual-stack socket shows as IPv4.
std::string describe(const tcp::socket& socket) {
    boost::system::error_code ec;
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return "an unknown address";
    if (peer.address().is_v6() && peer.address().to_v6().is_v4_mapped())
        peer = tcp::endpoint(asio::ip::make_address_v4(asio::ip::v4_mapped, peer.address().to_v6()), peer.port());
    std::ostringstream text;
    text << peer;
    return text.str();
}

// A phone that vanishes without a word (Wi-Fi gone, battery flat) sends nothing for the
// pending read to see: the system's keep-alive probes find it within about a minute.
void probeWhenSilent(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    int fd = socket.native_handle();
    for (auto [option, value] : {std::pair{TCP_KEEPIDLE, 30}, {TCP_KEEPINTVL, 10}, {TCP_KEEPCNT, 3}})
        setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value);
#endif
}

}  // namespace

PhoneConnection::PhoneConnection(tcp::socket socket, asio::ssl::context& tls, std::weak_ptr<PhoneMediaServer> server,
                                 uint64_t id, size_t maxMessage, MemoryPressure::Hold hold)
    : hold_(std::move(hold)),
      ws_(std::move(socket), tls), server_(std::move(server)), id_(id), deadline_(ws_.get_executor()) {
    peer_ = describe(ws_.next_layer().next_layer());
    probeWhenSilent(ws_.next_layer().next_layer());
    ws_.read_message_max(maxMessage);
    ws_.auto_fragment(false);
    ws_.text(true);  // what the computer sends is JSON
}

void PhoneConnection::start(std::chrono::milliseconds authTimeout) {
    deadline_.expires_after(authTimeout);
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec && !self->authenticated_ && !self->ended_) self->end();
    });
    ws_.next_layer().async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](boost::system::error_code ec) {
        if (ec) return self->end();
        // The upgrade request's path and query are not looked at: the code comes inside the stream.
        self->ws_.async_accept([self](boost::system::error_code accepted) {
            if (accepted) return self->end();
            self->read();
        });
    });
}

void PhoneConnection::close() { end(); }

void PhoneConnection::read() {
    ws_.async_read(buffer_, [self = shared_from_this()](boost::system::error_code ec, size_t) { self->onRead(ec); });
}

void PhoneConnection::onRead(boost::system::error_code ec) {
    auto server = server_.lock();
    if (!server || ec || ended_) return end();
    std::string_view message(static_cast<const char*>(buffer_.cdata().data()), buffer_.size());
    if (!message.empty()) {
        char type = message.front();
        std::string_view payload = message.substr(1);
        if (authenticated_ && (type == 'S' || type == 'E')) {
            dictate(type, payload);
        } else if (authenticated_) {
            server->handle(type, payload);
        } else if (type == 'H' && server->authenticate(id_, payload)) {
            authenticated_ = true;
            hold_.release();  // a phone streaming is no flood
            deadline_.cancel();
            server->say_("Phone streaming from " + peer_);
        } else {
            server->say_("Stream: rejected a bad token");
            return end();
        }
    }
    buffer_.clear();
    read();
}

void PhoneConnection::dictate(char type, std::string_view payload) {
    if (!dictation_) {
        auto server = server_.lock();
        if (!server || !server->dictation_) return;
        dictation_ = server->dictation_->open([weak = weak_from_this()](std::string json) {
            const bool partial = json.starts_with("{\"partial\"");
            if (auto self = weak.lock()) self->sendText(std::move(json), partial);
        });
        if (!dictation_) return;
    }
    if (type == 'S') dictation_->audio(payload);
    else dictation_->end(payload);
}

void PhoneConnection::sendText(std::string text, bool droppable) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text), droppable]() mutable {
        if (self->ended_) return;
        if (droppable && self->outbox_.size() >= kMostWaitingReplies) return;
        self->outbox_.push_back(std::move(text));
        if (!self->writing_) self->write();
    });
}

void PhoneConnection::write() {
    writing_ = true;
    ws_.async_write(asio::buffer(outbox_.front()), [self = shared_from_this()](boost::system::error_code ec, size_t) {
        self->outbox_.pop_front();
        self->writing_ = false;
        if (ec || self->ended_) return self->outbox_.clear();
        if (!self->outbox_.empty()) self->write();
    });
}

void PhoneConnection::end() {
    if (ended_) return;
    ended_ = true;
    dictation_.reset();  // a dictation still running is dropped; what it heard so far the phone has
    deadline_.cancel();
    auto server = server_.lock();
    if (authenticated_ && server) server->say_("Phone stopped streaming");
    if (server) {
        // Counted again until freed; one that was given a large message leaves memory
        // behind that should go back once the others are gone too.
        if (authenticated_) hold_ = server->pressure_->hold(1);
        if (buffer_.capacity() >= kLargeBuffer) server->pressure_->press();
        server->ended(id_);
    }
    // Our side ends now; what the phone still sends is read and dropped for a moment, so
    // the close frame (1009 for a message too large) is not lost to a reset.
    boost::system::error_code ignored;
    auto& socket = ws_.next_layer().next_layer();
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    deadline_.expires_after(std::chrono::seconds(2));
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code) { self->closeSocket(); });
    drain();
}

void PhoneConnection::drain() {
    auto& socket = ws_.next_layer().next_layer();
    if (!socket.is_open()) return;
    socket.async_read_some(asio::buffer(discard_), [self = shared_from_this()](boost::system::error_code ec, size_t) {
        if (ec) return self->closeSocket();
        self->drain();
    });
}

void PhoneConnection::closeSocket() {
    boost::system::error_code ignored;
    deadline_.cancel();
    ws_.next_layer().next_layer().close(ignored);
}

}  // namespace pallimor
