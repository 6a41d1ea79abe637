#include "app/command_line.h"

#include "core/text.h"
#include "features/offers/account_control.h"

#include "pallimor_version.h"

namespace pallimor {

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    Options& options = parsed.options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A value option that comes last has no value: the loop ends there, and the port check
        // still runs.
        bool hasValue = i + 1 < arguments.size();
        if (argument == "--port") {
            if (!hasValue) break;
            // Text that does not parse leaves the port as it was: "--port abc" alone keeps the
            // default, while "--port 0" is stored and ends as badPort.
            if (auto port = parseInteger<uint16_t>(arguments[++i])) options.port = *port;
        } else if (argument == "--mic-device") {
            if (!hasValue) break;
            options.micDevice = arguments[++i];
        } else if (argument == "--render-panel") {
            if (!hasValue) {
                // A last "--render-panel" without a file also drops an earlier path, so the
                // service's port check applies again.
                options.renderPanel.reset();
                break;
            }
            options.renderPanel = arguments[++i];
        } else if (isCallbackLink(argument)) {
            // The desktop opens the program with its sign-in links (x-scheme-handler).
            options.openURLs.push_back(argument);
        } else if (argument == "-h" || argument == "--help") {
            // Returning here skips the port check, so "--port 0 --help" still shows the help.
            parsed.action = ParsedCommandLine::Action::help;
            return parsed;
        } else {
            parsed.action = ParsedCommandLine::Action::unknownOption;
            parsed.offending = argument;
            return parsed;
        }
    }
    // Rendering the panel opens no port, so only the service needs a usable one.
    if (!options.renderPanel && (options.port == 0 || options.port > kHighestPort))
        parsed.action = ParsedCommandLine::Action::badPort;
    return parsed;
}

std::string usageText() {
    return "pallimor: Pallimor " PALLIMOR_VERSION
           " turns a phone or tablet on the same Wi-Fi into a touch control panel for this computer.\n"
           "  --port N          HTTP port (default 8045; HTTPS uses N+2, WebSocket N+3)\n"
           "  --mic-device NAME audio device that receives the phone's mic (default BlackHole)\n"
           "  --render-panel F  write the panel with demo values (no real access code) to PNG file F, then quit\n";
}

std::string unknownOptionText(const std::string& argument) {
    return "Unknown option " + argument + " (try --help)\n";
}

std::string badPortText(uint16_t port) {
    return "Port " + std::to_string(port) + " cannot be used: choose a port from 1 to " + std::to_string(kHighestPort) +
           " (HTTPS uses the port + 2 and the WebSocket the port + 3).\n";
}

}  // namespace pallimor
