/*
 * Turns the three ways of answering into one byte string, head and body together, and passes it to
 * sendFinal() in a single call.
 */
#include "http/connection.h"

#include "http/response.h"

namespace pallimor {

void HTTPConnection::respond(int status, std::string_view contentType, std::string body) {
    std::string bytes = responseHead(status, contentType, body.size());
    bytes += body;
    sendFinal(std::move(bytes));
}

void HTTPConnection::respond(int status, std::string_view text) {
    respond(status, kTextPlain, std::string(text));
}

void HTTPConnection::respondJSON(const nlohmann::ordered_json& value) {
    std::string body;
    try {
        body = value.dump();
    } catch (const nlohmann::json::exception&) {
        body = "null";  // text that is not UTF-8 cannot be written as JSON
    }
    // Sent with 200 in both cases, so the peer gets valid JSON even when dump() threw.
    respond(200, "application/json", std::move(body));
}

}  // namespace pallimor
