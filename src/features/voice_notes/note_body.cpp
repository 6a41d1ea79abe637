/*
 * Builds the note's HTML in one pass over the text, escaping character by character so that no
 * inserted entity is escaped again.
 */
#include "features/voice_notes/note_body.h"

namespace pallimor {

std::string noteBody(std::string_view text) {
    std::string body;
    body.reserve(text.size() + 16);
    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        body += "<div>";
        if (line.empty()) body += "<br>";
        for (char c : line) {
            switch (c) {
            case '&': body += "&amp;"; break;
            case '<': body += "&lt;"; break;
            case '>': body += "&gt;"; break;
            default: body += c;
            }
        }
        body += "</div>";
        // Checked after the block is written, so an empty text gives one empty block and a final
        // line feed adds another.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return body;
}

}  // namespace pallimor
