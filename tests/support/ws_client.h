#pragma once
// Test support: a phone's side of the secure WebSocket, on 127.0.0.1 (the server's
// certificate is not checked), sending binary messages, reading the server's, and noticing
// how the server ends.
// It may connect from another address of 127.0.0.0/8, to be a host of its own.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pallimor::test {

class PhoneSocket {
public:
    // Connects, shakes hands over TLS and upgrades to a WebSocket; throws when it cannot.
    explicit PhoneSocket(uint16_t port, const char* from = nullptr) : ws_(io_, tls_) {
        auto& socket = ws_.next_layer().next_layer();
        if (from) {
            socket.open(boost::asio::ip::tcp::v4());
            socket.bind({boost::asio::ip::make_address(from), 0});
        }
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        ws_.next_layer().handshake(boost::asio::ssl::stream_base::client);
        ws_.handshake("127.0.0.1", "/");
        ws_.binary(true);
    }

    // False when the server has already gone.
    bool send(std::string_view message) {
        boost::system::error_code ec;
        ws_.write(boost::asio::buffer(message.data(), message.size()), ec);
        return !ec;
    }

    // The server's next message, waiting up to `wait` (the socket is of no further use when
    // none came); nothing when the connection ended.
    std::optional<std::string> receive(std::chrono::milliseconds wait = std::chrono::seconds(120)) {
        boost::beast::flat_buffer buffer;
        boost::system::error_code ended;
        bool done = false;
        ws_.async_read(buffer, [&](boost::system::error_code ec, size_t) {
            ended = ec;
            done = true;
        });
        io_.restart();
        for (auto until = std::chrono::steady_clock::now() + wait; !done && io_.run_one_until(until) > 0;) {}
        if (!done) {
            boost::system::error_code ignored;
            ws_.next_layer().next_layer().cancel(ignored);
            io_.restart();
            io_.run();
            throw std::runtime_error("no message from the server");
        }
        if (ended) return std::nullopt;
        return boost::beast::buffers_to_string(buffer.data());
    }

    // Waits (up to 10 s) for the server to end the connection, and tells how: the close
    // code it sent (even if it was gone before our reply), or 0 when it just dropped the
    // connection (or kept it).
    int closeCode() {
        readFor(std::chrono::seconds(10));
        return static_cast<int>(ws_.reason().code);
    }

    // Whether the server still holds the connection: a ping is answered (within 5 s; a
    // server that has gone says so at once). The socket is of no further use afterwards.
    bool answersPing() {
        bool pong = false;
        ws_.control_callback([&](boost::beast::websocket::frame_type kind, boost::beast::string_view) {
            if (kind == boost::beast::websocket::frame_type::pong) pong = true;
        });
        boost::system::error_code ec;
        ws_.ping({}, ec);
        if (ec) return false;
        readFor(std::chrono::seconds(5), [&] { return pong; });
        return pong;
    }

private:
    // Reads messages until the connection ends, `enough` holds or `wait` passes; how it
    // ended, or operation_aborted when it did not.
    boost::system::error_code readFor(std::chrono::milliseconds wait, const std::function<bool()>& enough = [] { return false; }) {
        boost::beast::flat_buffer buffer;
        boost::system::error_code ended;
        bool done = false;
        std::function<void()> next = [&] {
            ws_.async_read(buffer, [&](boost::system::error_code ec, size_t) {
                if (ec) {
                    ended = ec;
                    done = true;
                    return;
                }
                buffer.clear();
                next();
            });
        };
        next();
        io_.restart();
        for (auto until = std::chrono::steady_clock::now() + wait; !done && !enough() && io_.run_one_until(until) > 0;) {}
        if (!done) {
            boost::system::error_code ignored;
            ws_.next_layer().next_layer().cancel(ignored);
            io_.restart();
            io_.run();
            return boost::asio::error::operation_aborted;
        }
        return ended;
    }

    boost::asio::io_context io_;
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_client};
    boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> ws_;
};

}  // namespace pallimor::test
