/*
 * Picks the name to show by trying sources in turn: the pretty name in the machine-info text, the
 * system's host name, then a fixed word. A source that gives an empty name or invalid UTF-8 is
 * passed over for the next one.
 */
#include "core/computer_name.h"

#include "core/files.h"
#include "core/text.h"

#include <climits>
#include <unistd.h>

namespace pallimor {

std::string prettyHostname(std::string_view text) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::string value;
    for (std::string_view raw : lines(text)) {
        std::string line = trimmed(raw);
        // The key must open the trimmed line, so a commented-out entry is ignored. When the key
        // appears twice, the last line wins because the value is cleared each time.
        if (!line.starts_with(key)) continue;
        // The file uses shell quoting: "…" with backslash escapes, or '…' taken as is.
        value.clear();
        char quote = 0;
        for (size_t i = key.size(); i < line.size(); ++i) {
            char c = line[i];
            if (quote == '\'') {
                if (c == '\'') quote = 0;
                else value += c;
            } else if (c == '\\' && i + 1 < line.size()) {
                // The character after a backslash is taken literally: "My \"Den\" PC" in the file
                // gives My "Den" PC. A backslash that ends the line has nothing to escape and is
                // kept by the last branch.
                value += line[++i];
            } else if (c == '"' || (c == '\'' && !quote)) {
                // Opens a quote or closes the one that is open. A single quote inside double
                // quotes does not reach this branch and stays in the value.
                quote = quote == c ? 0 : c;
            } else {
                value += c;
            }
        }
    }
    return trimmed(value);
}

std::string computerName(const std::filesystem::path& machineInfo) {
    if (auto text = readFile(machineInfo)) {
        if (auto pretty = prettyHostname(*text); !pretty.empty() && isValidUtf8(pretty)) return pretty;
    }
    char host[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered, so the last zero stays and a name cut short is
    // still terminated.
    if (gethostname(host, sizeof host - 1) == 0 && host[0] && isValidUtf8(host)) return host;
    return "Mac";
}

}  // namespace pallimor
