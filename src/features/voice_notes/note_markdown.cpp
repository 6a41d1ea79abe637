#include "features/voice_notes/note_markdown.h"

#include <cctype>
#include <string_view>
#include <vector>

namespace pallimor {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Markup wherever it stands: code spans, emphasis, links, raw HTML and autolinks,
// GitHub's strikethrough and tables, and the escape character itself.
bool alwaysEscaped(char c) {
    return c == '\\' || c == '`' || c == '*' || c == '_' || c == '[' || c == ']' || c == '<' || c == '~' || c == '|';
}

// Whether the "&" at `at` begins something a renderer would read as a character
// reference: "&name;", "&#digits;" or "&#xhex;". Any such shape counts, known name or not.
bool startsReference(std::string_view line, size_t at) {
    size_t i = at + 1;
    const bool numeric = i < line.size() && line[i] == '#';
    if (numeric) ++i;
    const bool hex = numeric && i < line.size() && (line[i] == 'x' || line[i] == 'X');
    if (hex) ++i;
    const size_t first = i;
    while (i < line.size() && std::isalnum(static_cast<unsigned char>(line[i]))) ++i;
    return i > first && i < line.size() && line[i] == ';';
}

// The index of the "." or ")" that would make the line an ordered list item ("1. ",
// "2024)"), or npos.
size_t listNumberEnd(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && isDigit(line[i])) ++i;
    if (i == 0 || i >= line.size() || (line[i] != '.' && line[i] != ')')) return std::string_view::npos;
    return i + 1 == line.size() || isBlank(line[i + 1]) ? i : std::string_view::npos;
}

void appendReference(std::string& out, char blank) { out += blank == '\t' ? "&#9;" : "&#32;"; }

void appendLine(std::string& out, std::string_view line) {
    size_t begin = 0, end = line.size();
    while (begin < end && isBlank(line[begin])) ++begin;
    while (end > begin && isBlank(line[end - 1])) --end;
    for (size_t i = 0; i < begin; ++i) appendReference(out, line[i]);
    const std::string_view words = line.substr(begin, end - begin);
    const size_t numberEnd = listNumberEnd(words);
    for (size_t i = 0; i < words.size(); ++i) {
        const char c = words[i];
        const bool opensBlock = i == 0 && (c == '#' || c == '>' || c == '-' || c == '+' || c == '=');
        if (alwaysEscaped(c) || opensBlock || i == numberEnd || (c == '&' && startsReference(words, i))) out += '\\';
        out += c;
    }
    for (size_t i = end; i < line.size(); ++i) appendReference(out, line[i]);
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        out.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

}  // namespace

std::string noteMarkdown(std::string_view text) {
    const std::vector<std::string_view> lines = splitLines(text);
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    for (size_t n = 0; n < lines.size(); ++n) {
        if (n > 0) out += '\n';
        appendLine(out, lines[n]);
        if (!lines[n].empty() && n + 1 < lines.size() && !lines[n + 1].empty()) out += '\\';
    }
    return out;
}

}  // namespace pallimor
