#pragma once
// One accepted connection: reads one request, hands it to the request handler on the
// shared "http" queue, writes one answer and closes politely. The same code serves
// plain TCP and TLS; see stream_connection.h for the I/O.

#include "http/request.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pallimor {

class HTTPConnection;

struct ConnectionLimits {
    size_t maxBody = size_t(512) << 20;  // the most an incomplete request may buffer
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
    // Decides from the head alone whether the body is worth reading. A refused request
    // goes to handle() at once with an empty body, so it can be answered unread.
    virtual bool admits(const HTTPRequest& head) const = 0;
    // Runs on the handler's queue; answers through the connection, now or later.
    virtual void handle(HTTPRequest request, std::shared_ptr<HTTPConnection> connection) = 0;
};

class HTTPConnection {
public:
    virtual ~HTTPConnection() = default;

    // Answers once and closes: later calls are ignored. Safe from any thread.
    void respond(int status, std::string_view contentType, std::string body);
    void respond(int status, std::string_view text);  // text/plain; charset=utf-8
    void respondJSON(const nlohmann::ordered_json& value);

    // Ends the connection now. Safe from any thread; a second call does nothing.
    virtual void cancel() = 0;
    // Runs once, on the connection's own executor, when the connection ends.
    virtual void setOnClose(std::function<void()> onClose) = 0;

protected:
    // Writes the whole answer, then runs the closing step.
    virtual void sendFinal(std::string bytes) = 0;
};

}  // namespace pallimor
