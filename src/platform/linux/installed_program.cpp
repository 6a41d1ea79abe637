/*
 * Tells an installed copy from a build tree by the files around it, and restarts a program through
 * a waiting shell.
 */
#include "platform/linux/installed_program.h"

#include "core/tool_runner.h"

namespace pallimor {

namespace fs = std::filesystem;

std::optional<fs::path> installedProgram(const fs::path& executable) {
    const fs::path bin = executable.parent_path();
    std::error_code error;
    // The error_code overload makes a missing or unreadable page count as not installed instead of
    // throwing.
    if (bin.filename() != "bin" || !fs::is_regular_file(bin.parent_path() / "share" / "pallimor" / "web" / "index.html", error))
        return std::nullopt;
    return executable;
}

fs::path runningExecutable() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    // An empty path has no "bin" parent, so installedProgram answers nothing for it.
    return error ? fs::path() : self;
}

Result<void> relaunchWhenGone(const fs::path& program, const std::vector<std::string>& arguments, pid_t waitFor) {
    // $0 is the program, $1 the process to outlive, the rest its arguments.
    static const char* script = "sleep 1; while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; shift; exec \"$0\" \"$@\"";
    // `kill -0` sends no signal and just tests for the process; `shift` drops its id from "$@".
    ToolCommand command{.program = "/bin/sh", .arguments = {"-c", script, program.string(), std::to_string(waitFor)}};
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    return startDetached(command);
}

}  // namespace pallimor
