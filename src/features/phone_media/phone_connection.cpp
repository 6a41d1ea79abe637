#include "features/phone_media/phone_connection.h"

#include "features/phone_media/phone_media_server.h"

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
        if (authenticated_) {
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

void PhoneConnection::end() {
    if (ended_) return;
    ended_ = true;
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
