/*
 * Runs openssl once and translates the ways it can go wrong into exceptions, so a normal return
 * means the command succeeded. Captured error output goes into the exception's message, led by the
 * subcommand's name.
 */
#include "tls/openssl_tool.h"

#include "core/text.h"
#include "core/tool_runner.h"
#include "tls/tls_error.h"

#include <cerrno>
#include <stdexcept>

namespace pallimor {

namespace {

// "60 seconds", "1 second", "0.25 seconds".
std::string secondsText(std::chrono::milliseconds time) {
    // For 1050 ms the whole part is "1" and the remainder 50 is padded to "050", then trimmed to
    // "05", giving "1.05 seconds". Without the padding it would read "1.5".
    long long ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (long long part = ms % 1000; part != 0) {
        std::string fraction = std::to_string(part < 0 ? -part : part);
        fraction.insert(0, 3 - fraction.size(), '0');
        while (fraction.ends_with('0')) fraction.pop_back();
        text += "." + fraction;
    }
    // Only exactly 1000 ms takes the singular.
    return text + (ms == 1000 ? " second" : " seconds");
}

}  // namespace

void runOpenSSL(const std::filesystem::path& tool, const std::filesystem::path& folder,
                const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    ToolResult result = runTool({.program = tool.string(),
                                 .arguments = arguments,
                                 .folder = folder,
                                 .capture = ToolCommand::Capture::errors,
                                 .timeout = timeout});
    if (!result.started) throw std::runtime_error("cannot run " + tool.string() + ": " + result.startError);
    std::string command = "openssl " + (arguments.empty() ? std::string() : arguments.front());
    // Tested before the general failure below, so a stopped run is reported as a time-out and not
    // by its exit status.
    if (result.timedOut) throw TLSError(ETIMEDOUT, command + " did not finish within " + secondsText(timeout));
    if (result.succeeded()) return;
    std::string errors = std::move(result.text);
    // Unreadable error output is dropped, leaving the command name and the status.
    if (!isValidUtf8(errors)) errors.clear();
    throw TLSError(result.status, command + ": " + errors);
}

}  // namespace pallimor
