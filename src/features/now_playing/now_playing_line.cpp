#include "features/now_playing/now_playing_line.h"

#include "core/text.h"

#include <cmath>
#include <charconv>
#include <vector>

namespace pallimor {

double parseSeconds(std::string_view text) {
    std::string number(text);
    for (char& c : number)
        if (c == ',') c = '.';
    // from_chars reads the C locale's numbers whatever the process locale is.
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return 0;
    return value;
}

std::optional<NowPlayingLine> parseNowPlaying(std::string_view text) {
    // The snapshot becomes JSON, which holds only UTF-8 text.
    if (trimmed(text).empty() || !isValidUtf8(text)) return std::nullopt;
    // The tool's output ends with a line end, which belongs to no field.
    text = text.substr(0, text.find_last_not_of("\r\n") + 1);
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        auto tab = text.find('\t', start);
        fields.push_back(text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (fields.size() < 9) return std::nullopt;
    NowPlayingLine line;
    line.app = std::string(fields[0]);
    line.artURL = std::string(fields[7]);
    line.id = std::string(fields[8]);
    line.snapshot = {{"app", line.app},
                     {"playing", fields[1] == "playing"},
                     {"title", std::string(fields[2])},
                     {"artist", std::string(fields[3])},
                     {"album", std::string(fields[4])},
                     {"duration", parseSeconds(fields[5])},
                     {"position", parseSeconds(fields[6])},
                     {"id", line.id}};
    return line;
}

}  // namespace pallimor
