#pragma once
// Running a user action's command for the phone: to its end, within a time limit, so the
// key can say what became of it.

#include "core/result.h"
#include "features/deck_actions/user_action.h"

#include <chrono>
#include <stop_token>

namespace pallimor {

inline constexpr std::chrono::milliseconds kCommandTimeLimit = std::chrono::seconds(10);

// Runs the command (no shell: the program gets the arguments as they are) in the action's
// folder, in a process group of its own, and waits for it. "Done" when it exits with 0;
// else the error says why: the exit status with the last line it wrote to its error
// stream, a signal, a program that cannot be started. A command still running after
// `limit` is ended, with what it started, and reported as such; one that started something
// and left it running in the background has ended, and what it left goes on.
// `stop` ends it early (the service is stopping).
Result<std::string> runUserCommand(const UserAction& action, std::chrono::milliseconds limit, std::stop_token stop = {});

}  // namespace pallimor
