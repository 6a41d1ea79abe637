#pragma once
// One phone's secure WebSocket: the TLS and WebSocket handshakes, the code check, then the
// receive loop that hands each message to the server, and the phone's dictation with its
// replies written back in order. Runs on the "phone-media" queue.

#include "core/memory_pressure.h"
#include "features/offers/live_dictation.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace pallimor {

class PhoneMediaServer;

class PhoneConnection : public std::enable_shared_from_this<PhoneConnection> {
public:
    using Socket = boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

    PhoneConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                    std::weak_ptr<PhoneMediaServer> server, uint64_t id, size_t maxMessage, MemoryPressure::Hold hold);

    // Shakes hands and reads; the code must come within `authTimeout`.
    void start(std::chrono::milliseconds authTimeout);
    // Ends the connection now, on the queue.
    void close();
    // Sends the phone a text message; from any thread. Messages go out in the order sent;
    // when the phone reads too slowly for them, words-so-far are the ones dropped.
    void sendText(std::string text, bool droppable);

private:
    void dictate(char type, std::string_view payload);
    void write();
    void read();
    void onRead(boost::system::error_code ec);
    void end();
    void drain();
    void closeSocket();

    // Counts this connection while it is not streaming; declared first so that it is let go
    // of last, once everything below is freed.
    MemoryPressure::Hold hold_;
    Socket ws_;
    std::weak_ptr<PhoneMediaServer> server_;
    const uint64_t id_;
    std::string peer_;  // "address:port"
    boost::beast::flat_buffer buffer_;
    boost::asio::steady_timer deadline_;
    std::array<char, 4096> discard_;
    std::unique_ptr<LiveDictation::Session> dictation_;  // from the first "S" or "E"
    std::deque<std::string> outbox_;                     // [0] is being written while writing_
    bool writing_ = false;
    bool authenticated_ = false;
    bool ended_ = false;
};

}  // namespace pallimor
