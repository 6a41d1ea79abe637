#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pallimor {

std::string trimmed(std::string_view text);  // white space and line ends off both ends
bool isValidUtf8(std::string_view bytes);
std::string toLower(std::string_view text);  // ASCII letters only
// Whether `part` occurs in `text` with case folded (any script, so "é" meets "É"); texts
// that are not UTF-8 are compared with ASCII letters folded only. An empty part is in every text.
bool containsIgnoringCase(std::string_view text, std::string_view part);
// A key that sorts names as the user's locale collates them, case ignored (UTF-8 names).
std::string nameSortKey(const std::string& name);

// Each line of `text` without its line end ("\n"; a "\r" before it is dropped too); a last line without
// an end counts; an empty text has no lines. A "\r" anywhere else, the end of the text included, stays.
std::vector<std::string_view> lines(std::string_view text);

// A whole decimal integer: an optional single "+" or "-" (a "-" only for signed types), then digits only.
// Nothing for anything else (spaces, an empty text, other signs) and for values the type cannot hold.
template <typename Int>
std::optional<Int> parseInteger(std::string_view text) {
    static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>, "an integer type");
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || (std::is_signed_v<Int> && digits.front() == '-'))) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    Int value{};
    const char* end = digits.data() + digits.size();
    // from_chars reads a "-" itself but not a "+".
    auto [stop, error] = std::from_chars(negative ? digits.data() - 1 : digits.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace pallimor
