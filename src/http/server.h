#pragma once
// A listener on one port, plain or TLS, handing every connection's request to the
// request handler on the shared "http" queue.

#include "core/main_thread.h"
#include "core/result.h"
#include "core/serial_queue.h"
#include "http/connection.h"
#include "http/connection_gate.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

namespace pallimor {

class HTTPServer : public std::enable_shared_from_this<HTTPServer> {
public:
    using FailureHandler = std::function<void(const std::error_code&)>;

    // Binds and listens on every interface at once; fails with the system's error when the
    // port cannot be had. `tls` null means plain HTTP. `onFailure` runs on the main thread
    // when the listener fails after start (never after cancel()). Every connection needs a
    // place at `gate`, which the service's listeners share; null gives this one its own.
    static Result<std::shared_ptr<HTTPServer>> listen(boost::asio::io_context& io, uint16_t port,
                                                      std::shared_ptr<boost::asio::ssl::context> tls, SerialQueue& queue,
                                                      MainThread& mainThread, FailureHandler onFailure,
                                                      ConnectionLimits limits = {},
                                                      std::shared_ptr<ConnectionGate> gate = nullptr);

    struct Opened;  // what listen() hands the constructor
    explicit HTTPServer(Opened opened);

    // Starts accepting. Returns at once.
    void start(std::shared_ptr<RequestHandler> handler);
    // Stops accepting; connections already open carry on. Never calls the failure handler.
    void cancel();
    uint16_t port() const { return port_; }

private:
    // Where a new connection's steps run: a strand of its own, or, on a context that a
    // single thread runs, that context itself (nothing there runs side by side).
    boost::asio::any_io_executor connectionExecutor();

    void accept();
    void onAccept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
    void fail(const boost::system::error_code& ec);
    template <typename Connection, typename Stream>
    void admit(const boost::asio::ip::address& peer, Stream stream);

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    boost::asio::ip::tcp::endpoint peer_;  // of the connection being accepted
    std::shared_ptr<boost::asio::ssl::context> tls_;
    SerialQueue& queue_;
    MainThread& mainThread_;
    ConnectionLimits limits_;
    std::shared_ptr<ConnectionGate> gate_;
    std::shared_ptr<RequestHandler> handler_;
    FailureHandler onFailure_;
    uint16_t port_ = 0;
    bool oneThread_ = false;
};

}  // namespace pallimor
