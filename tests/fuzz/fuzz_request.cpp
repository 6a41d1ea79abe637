// The request parser sees every byte a stranger sends; it must never crash, and a
// request it returns must be consistent with the bytes it came from.
#include "http/request.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto head = pallimor::parseHead(bytes);
    auto request = pallimor::parseRequest(bytes);
    if (request) {
        if (head.state != pallimor::HeadState::complete) std::abort();
        if (request->body.size() != head.head.contentLength) std::abort();
        (void)request->params();
    }
    // Growing input never takes a finished request away.
    if (request && !pallimor::parseRequest(std::string(bytes) + "x")) std::abort();
    return 0;
}
