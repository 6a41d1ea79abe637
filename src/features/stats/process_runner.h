#pragma once
// Runs one child process to completion and hands back what it printed. Every system
// tool the service calls goes through here: no shell is involved, so arguments reach
// the tool exactly as given.

#include <optional>
#include <string>
#include <vector>

namespace pallimor {

// Starts `path` (a bare name is looked up on PATH) with `arguments`. Standard output is
// captured in full, standard error goes to /dev/null, standard input and the
// environment are inherited. When `timeoutSeconds` is given and the child is still
// running by then, it is sent SIGTERM, and SIGKILL if it outlasts a short grace. Returns the output only when the child exited
// with status 0 within the time; a tool that cannot start, exits non-zero, dies of a
// signal or is stopped by the time-out gives nothing. Blocks the calling thread for
// the child's whole life; never throws.
std::optional<std::string> runProcess(const std::string& path, const std::vector<std::string>& arguments,
                                      std::optional<double> timeoutSeconds = std::nullopt);

}  // namespace pallimor
