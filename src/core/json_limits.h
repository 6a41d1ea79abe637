#pragma once
// JSON read from outside (a file the user may edit, a peer's answer, a tool's output) is
// bounded in depth before it is parsed: the library's value is a tree that its printer,
// comparison and copies walk recursively, so a document nested a hundred thousand deep
// would end the program on a stack overflow the first time it is written back or copied.
// Every document this program reads is a few levels deep.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace pallimor {

inline constexpr size_t kJSONDepthLimit = 64;
// Why such a document was refused.
inline constexpr const char* kJSONTooDeep = "nested more than 64 levels deep";

// Whether no array or object in `text` is nested deeper than `limit` levels. Brackets inside
// strings do not count; text that is not JSON at all passes (the parser refuses it).
bool jsonDepthWithin(std::string_view text, size_t limit = kJSONDepthLimit);

// Parses JSON from outside without exceptions: a document nested too deep gives the same
// discarded value as one that does not parse.
template <typename Json = nlohmann::json>
Json parseOutsideJSON(std::string_view text) {
    if (!jsonDepthWithin(text)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace pallimor
