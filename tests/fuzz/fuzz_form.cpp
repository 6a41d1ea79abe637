/*
 * Feeds the same arbitrary bytes to the form parser and the request-target parser; only a crash
 * counts, results go unchecked.
 */
#include "http/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto fields = pallimor::HTTPRequest::parseForm(text);
    for (auto& [name, value] : fields) (void)(name.size() + value.size());
    std::string path;
    pallimor::TextMap query;
    pallimor::parseTarget(text, path, query);
    return 0;
}
