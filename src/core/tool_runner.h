#pragma once
// Runs one child process to completion and hands back one of its output streams, or
// starts one that goes on alone. Every program the service starts (system tools,
// openssl, its own relaunch) goes through here: no shell is involved, so arguments reach
// the program exactly as given.

#include "core/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace pallimor {

// (Every member has an initializer, so designated initializers may leave any out.)
struct ToolCommand {
    std::string program{};  // a bare name is looked up on PATH; a relative path counts from `folder`
    std::vector<std::string> arguments{};
    std::filesystem::path folder{};  // working folder; empty: this process's
    enum class Capture { output, errors } capture = Capture::output;  // the stream that comes back; the other goes to /dev/null
    std::optional<std::chrono::milliseconds> timeout{};  // SIGTERM then, SIGKILL 2 s later
    // The most of the captured stream kept: a tool printing more is ended and its run fails,
    // so a tool gone wrong cannot fill the memory. The tools called print kilobytes.
    size_t maxOutput = size_t(4) << 20;
    std::stop_token stop{};  // a stop requested here ends the tool as a time-out would
};

struct ToolResult {
    bool started = false;  // false: it could not be started (startError says why)
    int status = -1;       // exit status; -1 when it died of a signal or never started
    bool timedOut = false;
    bool stopped = false;  // ended early because a stop was requested
    bool overflowed = false;  // printed more than maxOutput: ended, and `text` is empty
    std::string text;  // the captured stream, in full
    std::string startError;
    bool succeeded() const { return started && !timedOut && !overflowed && status == 0; }
};

// Starts the tool with standard input from /dev/null (no tool ever waits on the
// console), the environment inherited, no other descriptor of this process, the signal
// dispositions and mask of a freshly started program, and a process group of its own.
// Reads the captured stream while the tool runs. When the time-out passes with the tool
// still running, its whole group (so the children it started too) gets SIGTERM, and
// SIGKILL 2 s later if the tool is still there; the result then says timedOut.
// Once the tool itself has exited, a process it left behind holding the stream open is
// not waited for: what the stream held at that moment is the text. The tool is always
// reaped. Blocks the calling thread for the tool's whole life; never throws.
ToolResult runTool(const ToolCommand& command);

// Starts the program in a session of its own, with standard input from /dev/null, this
// process's standard output and error, none of its other descriptors and the signal mask
// of a freshly started program, and does not wait for it: it outlives this process. Only
// `program`, `arguments` and `folder` count.
Result<void> startDetached(const ToolCommand& command);

}  // namespace pallimor
