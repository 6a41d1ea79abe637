/*
 * Maps the parsed action to an exit status: 0 for help, 2 for a command line that cannot be used,
 * otherwise that of the panel or service run.
 */
#include "app/command_line.h"
#include "app/render_panel.h"
#include "app/service.h"

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    // Keeps output line by line even into a pipe or file; it must come before anything is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    using Action = pallimor::ParsedCommandLine::Action;
    auto parsed = pallimor::parseCommandLine({argv + 1, argv + argc});
    switch (parsed.action) {
    case Action::help:
        std::cout << pallimor::usageText() << std::flush;
        return 0;
    case Action::unknownOption:
        std::cout << pallimor::unknownOptionText(parsed.offending) << std::flush;
        return 2;
    case Action::badPort:
        std::cout << pallimor::badPortText(parsed.options.port) << std::flush;
        return 2;
    case Action::run:
        break;
    }
    if (parsed.options.renderPanel) {
        pallimor::renderPanel(*parsed.options.renderPanel);
        return 0;
    }
    return pallimor::runService(parsed.options);
}
