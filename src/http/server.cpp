/*
 * Accepts connections on one port and starts each as a plain or TLS connection once the gate gives
 * it a ticket. listen() opens the port, then start() stores the handler and begins a loop in which
 * onAccept starts the next accept, waits after a passing error, or reports a lasting one and
 * stops. The loop, its timer and cancel() run on the acceptor's executor, a strand, so they share
 * members without a lock. Pending steps hold a shared pointer to the server, so it must be owned
 * by one.
 */
#include "http/server.h"

#include "http/acceptor.h"
#include "http/stream_connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>


namespace pallimor {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Running out of descriptors or memory passes; the listener waits and tries again.
bool isTransient(const boost::system::error_code& ec) {
    // An aborted connection concerns a single peer that left before it was accepted, not the
    // listener. ENFILE means the whole system has run out of file slots, not just this process.
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
           ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM;
}

}  // namespace

// The context, the queue and the main thread are held by reference, here and in the server, and
// must outlive it.
struct HTTPServer::Opened {
    asio::io_context& io;
    tcp::acceptor acceptor;
    std::shared_ptr<asio::ssl::context> tls;
    SerialQueue& queue;
    MainThread& mainThread;
    FailureHandler onFailure;
    ConnectionLimits limits;
    std::shared_ptr<ConnectionGate> gate;
};

Result<std::shared_ptr<HTTPServer>> HTTPServer::listen(asio::io_context& io, uint16_t port,
                                                       std::shared_ptr<asio::ssl::context> tls, SerialQueue& queue,
                                                       MainThread& mainThread, FailureHandler onFailure,
                                                       ConnectionLimits limits, std::shared_ptr<ConnectionGate> gate) {
    // Its steps never run side by side.
    auto acceptor = openAcceptor(asio::make_strand(io), port);
    if (!acceptor) return acceptor.error();
    if (!gate) gate = ConnectionGate::make(GateLimits{});
    return std::make_shared<HTTPServer>(Opened{io, std::move(acceptor).value(), std::move(tls), queue, mainThread,
                                               std::move(onFailure), limits, std::move(gate)});
}

// Members are initialized in the order the class declares them, so acceptor_ must stay ahead of
// retry_ and port_, and io_ and queue_ ahead of oneThread_. The port is read back from the socket,
// so it is the one really bound.
HTTPServer::HTTPServer(Opened opened)
    : io_(opened.io),
      acceptor_(std::move(opened.acceptor)),
      retry_(acceptor_.get_executor()),
      tls_(std::move(opened.tls)),
      queue_(opened.queue),
      mainThread_(opened.mainThread),
      limits_(opened.limits),
      gate_(std::move(opened.gate)),
      onFailure_(std::move(opened.onFailure)),
      port_(acceptor_.local_endpoint().port()),
      oneThread_(queue_.ownsThread() && &queue_.context() == &io_) {}

asio::any_io_executor HTTPServer::connectionExecutor() {
    if (oneThread_) return io_.get_executor();
    return asio::make_strand(io_);
}

void HTTPServer::start(std::shared_ptr<RequestHandler> handler) {
    asio::dispatch(acceptor_.get_executor(), [self = shared_from_this(), handler = std::move(handler)]() mutable {
        // Set on the strand before the first accept, so every admitted connection gets the
        // handler.
        self->handler_ = std::move(handler);
        self->accept();
    });
}

void HTTPServer::cancel() {
    // Posted because the caller may be on another thread, while the timer and the acceptor belong
    // to the strand. Whichever of the two is pending ends with an error, and its callback then
    // stops the loop.
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->retry_.cancel();
        self->acceptor_.close(ignored);
    });
}

void HTTPServer::accept() {
    // The peer's address comes with the accept itself; one accept is pending at a time.
    acceptor_.async_accept(connectionExecutor(), peer_,
                           [self = shared_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
                               self->onAccept(ec, std::move(socket));
                           });
}

void HTTPServer::onAccept(const boost::system::error_code& ec, tcp::socket socket) {
    // The is_open() test catches what the error code misses: a socket accepted, or a retry wait
    // finished, just before cancel() closed the acceptor.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;  // cancelled
    if (ec && isTransient(ec)) {
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([self = shared_from_this()](const boost::system::error_code& waited) {
            if (!waited) self->accept();
        });
        // The timer alone resumes the loop; falling through to accept() as well would leave two
        // accepts pending on the same peer_.
        return;
    }
    if (ec) return fail(ec);
    if (tls_) {
        // A handshake's flights and the answer's records go out at once, not after an
        // acknowledgement; a plain answer is one write followed by the end.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        admit<StreamConnection<TlsStream>>(peer_.address(), TlsStream(std::move(socket), *tls_));
    } else {
        admit<StreamConnection<TcpStream>>(peer_.address(), std::move(socket));
    }
    // Starts only after admit() has used the address, as the next accept overwrites peer_.
    accept();
}

// A connection the gate has no room for closes at once, before any byte is read.
template <typename Connection, typename Stream>
void HTTPServer::admit(const asio::ip::address& peer, Stream stream) {
    // Built before the gate is asked, since the gate needs a way to cancel it. The callback holds
    // a weak pointer, so it does not keep a finished connection alive. Without a ticket, the
    // connection is destroyed when this function returns.
    auto connection = std::make_shared<Connection>(std::move(stream), handler_, queue_, limits_);
    auto ticket = gate_->admit(peer, [weak = std::weak_ptr<Connection>(connection)] {
        if (auto dropped = weak.lock()) dropped->cancel();
    });
    if (ticket) connection->start(std::move(*ticket));
}

void HTTPServer::fail(const boost::system::error_code& ec) {
    std::weak_ptr<HTTPServer> weak = shared_from_this();
    std::error_code error(ec.value(), std::generic_category());
    // The weak pointer drops the report if the server is gone by the time the main thread gets to
    // it.
    mainThread_.post([weak, onFailure = onFailure_, error] {
        if (weak.lock() && onFailure) onFailure(error);
    });
}

}  // namespace pallimor
