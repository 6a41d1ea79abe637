#pragma once
// One HTTP/1.1 request and its parser. The parser is a pure function of the bytes
// received so far, so it runs the same on every read and under the fuzzer.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pallimor {

using TextMap = std::map<std::string, std::string>;

struct HTTPRequest {
    std::string method;  // as sent, case kept
    std::string path;    // percent-decoded
    TextMap query;       // decoded; a repeated name keeps its last value
    TextMap headers;     // lower-case names, trimmed values
    std::string body;    // exactly Content-Length bytes

    // The query merged with the fields of a form-encoded body (the body wins).
    TextMap params() const;
    // The value of one parameter from params(); empty when absent.
    std::string param(std::string_view name) const;
    // application/x-www-form-urlencoded text to fields.
    static TextMap parseForm(std::string_view text);
};

// Whether the head says where its body ends. Only Content-Length frames a body here: a
// request whose end two readers could place differently is never run.
enum class Framing : uint8_t {
    valid,        // no body, or one Content-Length of digits (repeats must agree)
    invalid,      // a Content-Length that is not plain digits, overflows or disagrees: 400
    unsupported,  // a Transfer-Encoding other than identity: 501
};

// Everything before the body, once the blank line has arrived.
struct RequestHead {
    HTTPRequest request;  // body still empty
    size_t bodyOffset = 0;
    size_t contentLength = 0;  // 0 unless the framing is valid
    Framing framing = Framing::valid;
};

enum class HeadState {
    incomplete,  // no blank line yet
    complete,    // `head` is filled
    unusable,    // blank line present, but the head can never make a request
};

struct HeadResult {
    HeadState state = HeadState::incomplete;
    RequestHead head;
};

HeadResult parseHead(std::string_view buffer);

// A whole request when `buffer` holds a validly framed head and all of its body; bytes
// after the body are ignored.
std::optional<HTTPRequest> parseRequest(std::string_view buffer);

// Splits a request target into its decoded path and query. A target that is not a
// well-formed URL reference keeps its text as the path and has no query.
void parseTarget(std::string_view target, std::string& path, TextMap& query);

}  // namespace pallimor
