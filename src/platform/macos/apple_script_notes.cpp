/*
 * Builds one osascript command for each new note and turns the tool's outcome into a message for
 * the user, where an empty result means success. Opening Notes is a separate, time-limited run of
 * the opener program.
 */
#include "platform/macos/apple_script_notes.h"

#include "core/text.h"
#include "core/tool_runner.h"
#include "features/voice_notes/note_body.h"

namespace pallimor {

const std::vector<std::string>& makeNoteScript() {
    static const std::vector<std::string> lines{
        "on run argv",
        "tell application \"Notes\" to make new note with properties {body:item 1 of argv}",
        "end run",
    };
    return lines;
}

std::optional<std::string> AppleScriptNotes::add(const std::string& text) {
    ToolCommand command{.program = osascript_, .capture = ToolCommand::Capture::errors};
    // Three script lines become six arguments, and the body follows as the seventh. It must come
    // last: osascript hands what follows its options to the script as argv, so the body is item 1.
    for (const auto& line : makeNoteScript()) command.arguments.insert(command.arguments.end(), {"-e", line});
    command.arguments.push_back(noteBody(text));
    // Notes may be waiting for the user to allow the automation: no time-out.
    ToolResult result = runTool(command);
    if (!result.started) return result.startError;
    if (result.succeeded()) return std::nullopt;
    const std::string errors = isValidUtf8(result.text) ? result.text : std::string();
    // With errors captured, result.text holds what osascript complained about; this code in it
    // selects the permission hint over the general message.
    if (errors.find("-1743") != std::string::npos)
        return "Allow the deck to control Notes (System Settings → Privacy & Security → Automation)";
    return "Notes error";
}

Result<void> AppleScriptNotes::open() {
    ToolResult result = runTool({.program = opener_, .arguments = {"/System/Applications/Notes.app"},
                                 .timeout = std::chrono::seconds(10)});
    if (result.succeeded()) return {};
    return Error{"Cannot open Notes: " + (result.started ? "exit status " + std::to_string(result.status) : result.startError)};
}

}  // namespace pallimor
