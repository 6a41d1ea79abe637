#pragma once
// Reading the command line.

#include "core/options.h"

#include <string>
#include <vector>

namespace pallimor {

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
