#pragma once
// One accepted connection: reads one request, hands it to the request handler on the
// shared "http" queue, then either writes one answer and closes politely, streams an
// answer piece by piece for as long as the peer reads, or hands its stream over whole to
// another protocol. The same code serves plain TCP and TLS; see stream_connection.h for
// the I/O.

#include "http/request.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace pallimor {

class HTTPConnection;

using TcpStream = boost::asio::ip::tcp::socket;
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// A connection's stream given to another protocol (a WebSocket, say), with the bytes the
// connection had already read past its request. Its executor is the connection's own.
struct HandedOver {
    std::variant<TcpStream, TlsStream> stream;  // TLS already handshaken
    std::string early;
};

struct ConnectionLimits {
    size_t maxBody = size_t(512) << 20;  // the largest body any route may take
    size_t maxHead = size_t(64) << 10;   // everything before the blank line
    size_t maxRead = size_t(1) << 20;    // one read
    std::chrono::milliseconds headTimeout{std::chrono::seconds(30)};  // to finish the head
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};  // silence while incomplete
    std::chrono::milliseconds closeTimeout{std::chrono::seconds(15)}; // after the answer
};

// What the listener hands each request to: the route table.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // How many body bytes this request may have, decided from its head alone; asked only
    // when the head announces a body. 0: the body is never read, and the request goes to
    // handle() at once with an empty body, to be answered from its head. A body larger
    // than a limit above 0 is refused with 413 and never reaches handle().
    virtual size_t bodyLimit(const HTTPRequest& head) const = 0;
    // Runs on the handler's queue; answers through the connection, now or later.
    virtual void handle(HTTPRequest request, std::shared_ptr<HTTPConnection> connection) = 0;
};

// A request is answered in one of three ways, and only the first call of them counts:
// respond (one answer, then the polite close), beginStream (a stream), or takeOver.
// Every operation is safe from any thread.
class HTTPConnection {
public:
    virtual ~HTTPConnection() = default;

    // Answers once and closes: later calls are ignored.
    void respond(int status, std::string_view contentType, std::string body);
    void respond(int status, std::string_view text);  // text/plain; charset=utf-8
    void respondJSON(const nlohmann::ordered_json& value);

    // Writes `head` (see streamHead() in response.h) and keeps the connection open for
    // pieces. The stream has no closing deadline: it ends when a write fails, when the
    // connection fails (a reset, or keep-alive probes unanswered), or on cancel(); each
    // of these runs onClose. A peer that finishes sending keeps its stream (what it sends
    // is dropped): whether it also stopped reading shows at the next piece.
    virtual void beginStream(std::string head) = 0;
    // Offers the next piece, written as one write once the head is out. At most one piece
    // is accepted and not yet written: while one is, a new offer is dropped and the call
    // returns false, as it does before beginStream and after the stream ended. One piece
    // may go to many connections; each keeps it until it is written.
    virtual bool sendPiece(std::shared_ptr<const std::string> piece) = 0;

    // Gives the stream, with the bytes already read past the request, to `onTaken` on the
    // connection's own executor. From then on this connection does nothing with it: no
    // timer, no close, and its onClose never runs. Ignored once the request is answered
    // or the connection ended (then `onTaken` is not called).
    virtual void takeOver(std::function<void(HandedOver)> onTaken) = 0;

    // Ends the connection now. A second call does nothing.
    virtual void cancel() = 0;
    // Runs once, on the connection's own executor, when the connection ends.
    virtual void setOnClose(std::function<void()> onClose) = 0;

protected:
    // Writes the whole answer, then runs the closing step.
    virtual void sendFinal(std::string bytes) = 0;
};

}  // namespace pallimor
