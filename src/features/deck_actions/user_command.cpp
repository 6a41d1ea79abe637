/*
 * Runs a user action's command through the tool runner and turns the result into one short text
 * for the phone. The action's word list is split into program and arguments, and the run's flags
 * are then tested in turn until one decides the outcome. The helpers above it shorten the error
 * output and word the time limit.
 */
#include "features/deck_actions/user_command.h"

#include "core/text.h"
#include "core/tool_runner.h"

namespace pallimor {

namespace {

// The most of a command's last error line that goes into its outcome.
constexpr size_t kMostLineBytes = 200;

// Each non-blank line replaces the one before, so blank lines at the end don't hide the message;
// text with no other lines gives an empty string.
std::string lastLine(std::string_view text) {
    std::string last;
    for (std::string_view line : lines(text))
        if (std::string kept = trimmed(line); !kept.empty()) last = std::move(kept);
    if (last.size() > kMostLineBytes) {
        // Cut between characters: a message that is not UTF-8 would not reach the page.
        size_t cut = kMostLineBytes;
        while (cut > 0 && (static_cast<unsigned char>(last[cut]) & 0xC0) == 0x80) --cut;
        // If a three-byte character fills bytes 199 to 201, the cut moves back from 200 to 199 and
        // drops it whole.
        last = last.substr(0, cut) + "…";
    }
    return last;
}

// 10000 ms reads "10 s", but 1500 ms stays "1500 ms", so nothing is rounded.
std::string spoken(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

}  // namespace

Result<std::string> runUserCommand(const UserAction& action, std::chrono::milliseconds limit, std::stop_token stop) {
    // front() and begin() + 1 below need at least one element.
    if (action.command.empty()) return Error{"No command to run"};
    ToolCommand command{.program = action.command.front(),
                        .arguments = {action.command.begin() + 1, action.command.end()},
                        .folder = action.folder,
                        .capture = ToolCommand::Capture::errors,
                        .timeout = limit,
                        .stop = std::move(stop)};
    ToolResult ran = runTool(command);
    if (!ran.started) return Error{"Cannot start " + command.program + ": " + ran.startError};
    // The flags come before the status, so a command ended for its time limit is reported as that,
    // whatever status it left.
    if (ran.timedOut) return Error{"Still running after " + spoken(limit) + ", so it was ended"};
    if (ran.stopped) return Error{"Ended: the service is stopping"};
    if (ran.overflowed) return Error{"Ended: it wrote too much to its error stream"};
    if (ran.status < 0) return Error{"Ended by a signal"};
    if (ran.status != 0) {
        std::string why = lastLine(ran.text);
        // Status 2 with nothing on the error stream gives just "Exited with status 2", without the
        // colon.
        return Error{"Exited with status " + std::to_string(ran.status) + (why.empty() ? "" : ": " + why)};
    }
    return std::string("Done");
}

}  // namespace pallimor
