#pragma once
// Where the program runs from, and starting it again after it has quit.

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pallimor {

// `executable` when it sits in an installed prefix (PREFIX/bin with the phone page in
// PREFIX/share/pallimor/web); nothing when it runs from a build tree.
std::optional<std::filesystem::path> installedProgram(const std::filesystem::path& executable);

// This process's executable.
std::filesystem::path runningExecutable();

// Starts `program` with `arguments` once the process `waitFor` has ended (looked at one
// second from now, then every tenth of a second), detached in a session of its own and
// holding none of this process's descriptors, so the new copy can take the port and
// socket this one still holds. A fixed /bin/sh script does the waiting; the program, its
// arguments and the process id reach it as positional parameters, never as script text.
Result<void> relaunchWhenGone(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              pid_t waitFor);

}  // namespace pallimor
