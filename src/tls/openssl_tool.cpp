#include "tls/openssl_tool.h"

#include "core/text.h"
#include "core/tool_runner.h"
#include "tls/tls_error.h"

#include <cerrno>

namespace pallimor {

namespace {

// "60 seconds", "1 second", "0.25 seconds".
std::string secondsText(std::chrono::milliseconds time) {
    long long ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (long long part = ms % 1000; part != 0) {
        std::string fraction = std::to_string(part < 0 ? -part : part);
        fraction.insert(0, 3 - fraction.size(), '0');
        while (fraction.ends_with('0')) fraction.pop_back();
        text += "." + fraction;
    }
    return text + (ms == 1000 ? " second" : " seconds");
}

}  // namespace

Result<void> runOpenSSL(const std::filesystem::path& tool, const std::filesystem::path& folder,
                const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
    ToolResult result = runTool({.program = tool.string(),
                                 .arguments = arguments,
                                 .folder = folder,
                                 .capture = ToolCommand::Capture::errors,
                                 .timeout = timeout});
    if (!result.started) return Error{"cannot run " + tool.string() + ": " + result.startError};
    std::string command = "openssl " + (arguments.empty() ? std::string() : arguments.front());
    if (result.timedOut) return tlsError(ETIMEDOUT, command + " did not finish within " + secondsText(timeout));
    if (result.succeeded()) return {};
    std::string errors = std::move(result.text);
    if (!isValidUtf8(errors)) errors.clear();
    return tlsError(result.status, command + ": " + errors);
}

}  // namespace pallimor
