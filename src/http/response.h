#pragma once
// The bytes of an answer's head. Every answer closes its connection and is never cached.

#include <string>
#include <string_view>

namespace pallimor {

std::string_view reasonPhrase(int status);
std::string responseHead(int status, std::string_view contentType, size_t contentLength);
// The head of a streamed answer (HTTPConnection::beginStream): no Content-Length, as the
// stream runs until the connection closes.
std::string streamHead(int status, std::string_view contentType);

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

}  // namespace pallimor
