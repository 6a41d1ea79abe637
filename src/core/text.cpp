/*
 * Trims, validates, folds, compares and splits text held as bytes. Case-blind search folds both
 * sides through GLib, but only after the UTF-8 check has passed; other bytes fall back to ASCII
 * lowering. The functions share no state, and all but the line splitter return text of their own.
 */
#include "core/text.h"

#include <glib.h>

#include <memory>

namespace pallimor {

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length; a stray continuation byte gives 0 and is
        // refused. For C3 A9, C3 >> 5 is 6, so the length is 2, and (3 << 6) | 0x29 makes U+00E9.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the two-byte minimum of 0x80, so it fails here.
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

// The Unicode case fold, normalised, so that a precomposed and a decomposed letter match.
std::string folded(std::string_view text) {
    if (!isValidUtf8(text)) return toLower(text);
    std::unique_ptr<gchar, decltype(&g_free)> fold(g_utf8_casefold(text.data(), static_cast<gssize>(text.size())), g_free);
    std::unique_ptr<gchar, decltype(&g_free)> normal(g_utf8_normalize(fold.get(), -1, G_NORMALIZE_ALL), g_free);
    return normal ? std::string(normal.get()) : std::string(fold.get());
}

}  // namespace

// An empty part is found in every text.
bool containsIgnoringCase(std::string_view text, std::string_view part) {
    return folded(text).find(folded(part)) != std::string::npos;
}

// Keys are for comparing byte by byte, not for display, and their order follows the current
// locale.
std::string nameSortKey(const std::string& name) {
    // Case folded first, then collated.
    std::unique_ptr<gchar, decltype(&g_free)> fold(g_utf8_casefold(name.c_str(), -1), g_free);
    std::unique_ptr<gchar, decltype(&g_free)> key(g_utf8_collate_key(fold.get(), -1), g_free);
    return key.get();
}

// The views point into the caller's text, which must outlive them. "a\r\n\nb\n" gives "a", "" and
// "b": a final newline adds no empty line.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            result.push_back(text.substr(start));
            break;
        }
        // Checking end > start first avoids reading before the text when it opens with a newline.
        size_t lineEnd = end > start && text[end - 1] == '\r' ? end - 1 : end;
        result.push_back(text.substr(start, lineEnd - start));
        start = end + 1;
    }
    return result;
}

}  // namespace pallimor
