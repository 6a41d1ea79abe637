// The request parser sees every byte a stranger sends; it must never crash, and a
// request it returns must be consistent with the bytes it came from.
#include "http/request.h"

#include <cstdlib>
#include <string>

namespace {

using pallimor::Framing;
using pallimor::HeadState;

void check(bool holds) {
    if (!holds) std::abort();
}

// The same bytes with one more header line right after the request line.
std::string withHeader(std::string_view bytes, std::string_view line) {
    size_t eol = bytes.find("\r\n");
    std::string out(bytes.substr(0, eol + 2));
    out += line;
    out += "\r\n";
    out += bytes.substr(eol + 2);
    return out;
}

// A head is framed, with its one length, or refused with none; never both.
void checkFraming(std::string_view bytes, const pallimor::HeadResult& head) {
    if (head.state != HeadState::complete) return;
    const auto& h = head.head;
    const auto& headers = h.request.headers;
    if (h.framing != Framing::valid) {
        check(h.contentLength == 0);
        check(!pallimor::parseRequest(bytes));
        return;
    }
    auto length = headers.find("content-length");
    if (length == headers.end()) {
        check(h.contentLength == 0);
    } else {
        // Plain digits, perhaps repeated in a list: the first item is the length.
        const std::string& value = length->second;
        check(!value.empty() && value[0] >= '0' && value[0] <= '9');
        check(std::strtoull(value.c_str(), nullptr, 10) == h.contentLength);
    }
    if (auto encoding = headers.find("transfer-encoding"); encoding != headers.end())
        check(encoding->second.size() == 8);  // "identity", in any case
    // A length no reader can agree on, or an encoding we cannot read, spoils any head.
    check(pallimor::parseHead(withHeader(bytes, "Content-Length: -1")).head.framing != Framing::valid);
    check(pallimor::parseHead(withHeader(bytes, "Transfer-Encoding: chunked")).head.framing == Framing::unsupported);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto head = pallimor::parseHead(bytes);
    auto request = pallimor::parseRequest(bytes);
    if (request) {
        check(head.state == HeadState::complete && head.head.framing == Framing::valid);
        check(request->body.size() == head.head.contentLength);
        (void)request->params();
    }
    checkFraming(bytes, head);
    // Growing input never takes a finished request away.
    if (request) check(pallimor::parseRequest(std::string(bytes) + "x").has_value());
    return 0;
}
