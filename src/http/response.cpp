/*
 * Builds answer heads as text: headStart writes the part both kinds share, responseHead adds the
 * body's length, and streamHead leaves it out.
 */
#include "http/response.h"

namespace pallimor {

std::string_view reasonPhrase(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 500: return "Error";
    case 501: return "Not Implemented";
    // Covers 200, but also every status not listed, so a new error status needs its own case or it
    // goes out as "OK".
    default: return "OK";
    }
}

namespace {

// The status line and the content type, which every head starts with.
std::string headStart(int status, std::string_view contentType) {
    std::string head;
    head.reserve(160);
    head += "HTTP/1.1 ";
    head += std::to_string(status);
    head += ' ';
    head += reasonPhrase(status);
    head += "\r\nContent-Type: ";
    head += contentType;
    return head;
}

// Starts with the line break that headStart and the length leave off, and ends with the blank line
// that closes the head.
constexpr std::string_view kHeadEnd = "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

}  // namespace

std::string responseHead(int status, std::string_view contentType, size_t contentLength) {
    std::string head = headStart(status, contentType);
    head += "\r\nContent-Length: ";
    head += std::to_string(contentLength);
    head += kHeadEnd;
    return head;
}

std::string streamHead(int status, std::string_view contentType) {
    std::string head = headStart(status, contentType);
    head += kHeadEnd;
    return head;
}

}  // namespace pallimor
