#include "http/server.h"

#include "http/stream_connection.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace pallimor {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

tcp::acceptor openAcceptor(asio::io_context& io, uint16_t port) {
    tcp::acceptor acceptor(asio::make_strand(io));  // its steps never run side by side
    boost::system::error_code ec;
    // One dual-stack socket serves IPv6 and IPv4 phones alike; fall back to IPv4 alone
    // where IPv6 is switched off.
    acceptor.open(tcp::v6(), ec);
    if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
    tcp::endpoint endpoint(ec ? tcp::v4() : tcp::v6(), port);
    if (ec) {
        if (acceptor.is_open()) acceptor.close();
        acceptor.open(tcp::v4(), ec);
    }
    auto check = [](const boost::system::error_code& e) {
        if (e) throw std::system_error(e.value(), std::generic_category());
    };
    check(ec);
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    check(ec);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    check(ec);
    return acceptor;
}

// Running out of descriptors or memory passes; the listener waits and tries again.
bool isTransient(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
           ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM;
}

}  // namespace

HTTPServer::HTTPServer(asio::io_context& io, uint16_t port, std::shared_ptr<asio::ssl::context> tls,
                       SerialQueue& queue, MainThread& mainThread, ConnectionLimits limits)
    : io_(io),
      acceptor_(openAcceptor(io, port)),
      retry_(acceptor_.get_executor()),
      tls_(std::move(tls)),
      queue_(queue),
      mainThread_(mainThread),
      limits_(limits),
      onFailure_(std::make_shared<FailureHandler>([](const std::error_code& ec) {
          std::cout << "Server failed: " << ec.message() << std::endl;
          _exit(1);  // other threads are still running: no exit handlers under them
      })),
      port_(acceptor_.local_endpoint().port()) {}

void HTTPServer::setOnFailure(FailureHandler onFailure) {
    asio::dispatch(acceptor_.get_executor(), [self = shared_from_this(), onFailure = std::move(onFailure)]() mutable {
        self->onFailure_ = std::make_shared<FailureHandler>(std::move(onFailure));
    });
}

void HTTPServer::start(std::shared_ptr<RequestHandler> handler) {
    asio::dispatch(acceptor_.get_executor(), [self = shared_from_this(), handler = std::move(handler)]() mutable {
        self->handler_ = std::move(handler);
        self->accept();
    });
}

void HTTPServer::cancel() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->retry_.cancel();
        self->acceptor_.close(ignored);
    });
}

void HTTPServer::accept() {
    acceptor_.async_accept(asio::make_strand(io_),
                           [self = shared_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
                               self->onAccept(ec, std::move(socket));
                           });
}

void HTTPServer::onAccept(const boost::system::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;  // cancelled
    if (ec && isTransient(ec)) {
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([self = shared_from_this()](const boost::system::error_code& waited) {
            if (!waited) self->accept();
        });
        return;
    }
    if (ec) return fail(ec);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (tls_) {
        std::make_shared<StreamConnection<TlsStream>>(TlsStream(std::move(socket), *tls_), handler_, queue_, limits_)->start();
    } else {
        std::make_shared<StreamConnection<TcpStream>>(std::move(socket), handler_, queue_, limits_)->start();
    }
    accept();
}

void HTTPServer::fail(const boost::system::error_code& ec) {
    std::weak_ptr<HTTPServer> weak = shared_from_this();
    std::error_code error(ec.value(), std::generic_category());
    mainThread_.post([weak, onFailure = onFailure_, error] {
        if (weak.lock()) (*onFailure)(error);
    });
}

}  // namespace pallimor
