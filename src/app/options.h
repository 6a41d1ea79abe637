#pragma once
// The command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pallimor {

struct Options {
    uint16_t port = 8045;  // HTTPS uses port + 2, the secure WebSocket port + 3
    std::string micDevice = "BlackHole";
    std::optional<std::string> renderPanel;
};

inline constexpr uint16_t kHighestPort = 65532;  // leaves room for port + 3

struct ParsedCommandLine {
    enum class Action { run, help, unknownOption, badPort } action = Action::run;
    Options options;
    std::string offending;  // the unknown argument
};

// Reads the arguments after the program's name, left to right; a later option
// overrides an earlier one, and a value is taken verbatim even when it looks like an option.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string usageText();
std::string unknownOptionText(const std::string& argument);
std::string badPortText(uint16_t port);

}  // namespace pallimor
