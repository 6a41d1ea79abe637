/*
 * Turns the bytes received so far into a request, keeping nothing between calls. parseHead finds
 * the blank line, splits the text before it into lines, lets FramingJudge decide from the raw
 * header lines where the body ends, and hands the target to parseTarget. parseRequest builds on
 * that and adds the body once enough bytes are there. Form bodies stay undecoded until params() or
 * param() asks for them.
 */
#include "http/request.h"

#include "core/text.h"

#include <charconv>
#include <vector>

namespace pallimor {

namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes into UTF-8; nothing when an escape is malformed or the result is
// not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" has i + 2 = 2 and size 2, so it is refused,
        // while "%41" passes and gives 4 * 16 + 1 = 65, an "A".
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checked on the whole result, as one character may need several escapes: "%C3%A9" is valid
    // only as a pair.
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

bool allowedInUrl(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // "%" passes here because wellFormedTarget checks the two digits after it separately.
    return std::string_view("-._~!$&'()*+,;=:@/?#[]%").find(c) != std::string_view::npos;
}

// A URL reference is well formed when it uses only URL characters, every "%" starts
// a two-digit escape, and at most one "#" appears.
bool wellFormedTarget(std::string_view target) {
    int hashes = 0;
    for (size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (!allowedInUrl(c)) return false;
        if (c == '#' && ++hashes > 1) return false;
        if (c == '%' && (i + 2 >= target.size() || hexValue(target[i + 1]) < 0 || hexValue(target[i + 2]) < 0))
            return false;
    }
    return true;
}

// The pieces are views into `text` and must not outlive it. `separator` must not be empty, or
// `start` would never move on. "a&&b" split at "&" gives "a", "", "b", or just "a", "b" with
// dropEmpty. Without dropEmpty even an empty text gives one piece, which is why parseHead can take
// lines.front() unchecked.
std::vector<std::string_view> split(std::string_view text, std::string_view separator, bool dropEmpty) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!(dropEmpty && piece.empty())) pieces.push_back(piece);
        if (end == std::string_view::npos) break;
        start = end + separator.size();
    }
    return pieces;
}

std::string trimSpacesAndTabs(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string_view trimmedView(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Adds one Content-Length value to what the head said so far. The value may be a comma
// list, as some proxies merge repeated headers; every item is plain digits (no sign, no
// spaces inside, no hex), fits a size_t, and equals every other length of the head.
bool addLength(std::string_view value, std::optional<size_t>& length) {
    // `length` carries over from earlier lines and items, so "5, 5" leaves 5 while "5, 6" fails at
    // the second item. A trailing comma fails too: "5," has an empty last item. After a failure
    // `length` may still hold an earlier number, so the caller must go by the return value.
    for (size_t start = 0;;) {
        size_t comma = value.find(',', start);
        std::string_view item = trimmedView(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (item.empty() || item.find_first_not_of("0123456789") != std::string_view::npos) return false;
        size_t n = 0;
        auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), n);
        if (error != std::errc() || end != item.data() + item.size()) return false;  // overflows
        if (length && *length != n) return false;
        length = n;
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

// What the header lines say about framing, line by line: the header map keeps only the
// last value of a name, so repeats are judged here.
struct FramingJudge {
    // Empty as long as no Content-Length was read, which parseHead turns into a length of 0.
    std::optional<size_t> length;
    bool invalid = false, unsupported = false;

    // Expects `name` in lower case already, but with its blanks kept, as their presence is what
    // gets judged. The flags are only ever set, so a later good line cannot undo an earlier bad
    // one.
    void look(std::string_view name, std::string_view value) {
        std::string_view bare = trimmedView(name);
        bool isLength = bare == "content-length", isEncoding = bare == "transfer-encoding";
        if (!isLength && !isEncoding) return;
        // "Content-Length :" is no Content-Length to us, but another reader may take it
        // for one and place the body's end elsewhere.
        if (bare.size() != name.size()) invalid = true;
        else if (isEncoding) unsupported |= toLower(trimmedView(value)) != "identity";
        else invalid |= !addLength(value, length);
    }

    // An encoding we cannot read decides first: its body's end is unknown either way.
    Framing verdict() const {
        if (unsupported) return Framing::unsupported;
        return invalid ? Framing::invalid : Framing::valid;
    }
};

}  // namespace

void parseTarget(std::string_view target, std::string& path, TextMap& query) {
    path.clear();
    query.clear();
    if (!wellFormedTarget(target)) {
        path = std::string(target);
        return;
    }
    std::string_view rest = target;
    // The fragment goes first, so a "?" inside it starts no query: "/a#b?c" gives the path "/a"
    // and nothing else.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    // Like a URL "http://h" + target: anything before the first "/" or "?" belongs to the host.
    if (!rest.starts_with('/')) {
        // "x/info?k=1" becomes "/info?k=1"; a target with neither character leaves an empty path.
        size_t cut = rest.find_first_of("/?");
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
    }
    std::string_view rawPath = rest, rawQuery;
    bool hasQuery = false;
    if (auto mark = rest.find('?'); mark != std::string_view::npos) {
        rawPath = rest.substr(0, mark);
        rawQuery = rest.substr(mark + 1);
        hasQuery = true;
    }
    // Decoding comes after the cut at "?", so an escaped "%3F" stays part of the path. The escapes
    // are known to be well formed here, so the raw text is kept only when the bytes are not UTF-8,
    // as with "/%FF".
    path = percentDecoded(rawPath).value_or(std::string(rawPath));
    if (!hasQuery) return;
    for (std::string_view item : split(rawQuery, "&", true)) {
        // Names and values are also cut before decoding, at the first "=": "a=b=c" stores "b=c"
        // under "a", and "a" alone stores an empty value. A "+" stays a plus here, unlike in
        // parseForm.
        size_t eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        query[percentDecoded(name).value_or(std::string(name))] = percentDecoded(value).value_or(std::string(value));
    }
}

HeadResult parseHead(std::string_view buffer) {
    HeadResult result;
    size_t end = buffer.find(kBlankLine);
    if (end == std::string_view::npos) return result;
    // From here on each early return means the head can never be used; only the last step raises
    // this to complete.
    result.state = HeadState::unusable;
    std::string_view headText = buffer.substr(0, end);
    if (!isValidUtf8(headText)) return result;

    auto lines = split(headText, "\r\n", false);
    // Dropping empty pieces tolerates repeated spaces. Method and target are required; anything
    // after them, such as the version, is not looked at.
    auto requestLine = split(lines.front(), " ", true);
    if (requestLine.size() < 2) return result;

    RequestHead& head = result.head;
    FramingJudge framing;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        size_t colon = line.find(':');
        // A line without a colon is skipped, not refused. The cut is at the first colon, so "Host:
        // a:80" keeps "a:80" as its value.
        if (colon == std::string_view::npos) continue;
        std::string name = toLower(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        // Must come before the next statement, which moves `name` away and overwrites an earlier
        // value of the same header.
        framing.look(name, value);
        head.request.headers[std::move(name)] = trimSpacesAndTabs(value);
    }
    head.framing = framing.verdict();
    // With bad framing the head still counts as complete, so the caller has to check `framing`
    // before relying on the length.
    if (head.framing == Framing::valid) head.contentLength = framing.length.value_or(0);
    head.bodyOffset = end + kBlankLine.size();
    head.request.method = std::string(requestLine[0]);
    parseTarget(requestLine[1], head.request.path, head.request.query);
    result.state = HeadState::complete;
    return result;
}

std::optional<HTTPRequest> parseRequest(std::string_view buffer) {
    HeadResult parsed = parseHead(buffer);
    if (parsed.state != HeadState::complete || parsed.head.framing != Framing::valid) return std::nullopt;
    const RequestHead& head = parsed.head;
    // bodyOffset never exceeds the buffer's size, so the subtraction cannot wrap; adding a huge
    // contentLength to the offset could.
    if (buffer.size() - head.bodyOffset < head.contentLength) return std::nullopt;
    // `head` refers into `parsed`, but only its request is moved out; the two numbers read next
    // stay intact.
    HTTPRequest request = std::move(parsed.head.request);
    request.body = std::string(buffer.substr(head.bodyOffset, head.contentLength));
    return request;
}

TextMap HTTPRequest::parseForm(std::string_view text) {
    TextMap fields;
    for (std::string_view piece : split(text, "&", true)) {
        std::vector<std::string_view> parts;
        size_t eq = piece.find('=');
        // Only non-empty sides are kept, and the first one becomes the name: "a=" gives "a" an
        // empty value, "=x" gives a field "x" with an empty value, and "=" is dropped.
        for (std::string_view part : {piece.substr(0, eq), eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1)})
            if (!part.empty()) parts.push_back(part);
        if (parts.empty()) continue;
        auto decode = [](std::string_view part) {
            // Pluses turn into spaces before the escapes are decoded, so an escaped plus survives:
            // "a+b%2B" becomes "a b+". If decoding fails, the part is returned as sent, pluses
            // included.
            std::string spaced(part);
            for (char& c : spaced)
                if (c == '+') c = ' ';
            return percentDecoded(spaced).value_or(std::string(part));
        };
        fields[decode(parts[0])] = parts.size() > 1 ? decode(parts[1]) : std::string();
    }
    return fields;
}

TextMap HTTPRequest::params() const {
    TextMap merged = query;
    auto type = headers.find("content-type");
    // Matching the prefix lets parameters such as "; charset=utf-8" follow. A body that is not
    // UTF-8 is passed over whole, leaving just the query.
    if (type != headers.end() && type->second.starts_with("application/x-www-form-urlencoded") && isValidUtf8(body)) {
        for (auto& [name, value] : parseForm(body)) merged[name] = value;
    }
    return merged;
}

// Merges and decodes everything anew on each call, so code that needs several fields does better
// to call params() once. An absent name and an empty value look the same.
std::string HTTPRequest::param(std::string_view name) const {
    TextMap all = params();
    auto found = all.find(std::string(name));
    return found == all.end() ? std::string() : std::move(found->second);
}

}  // namespace pallimor
