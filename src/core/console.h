#pragma once
// Where a long-lived object prints its console lines. The program passes consoleLines();
// tests pass a collector, so they can wait for a line instead of reading stdout.

#include <functional>
#include <string>

namespace pallimor {

using ConsoleLine = std::function<void(const std::string& line)>;

// Writes each line to standard output with a line end, flushed at once.
ConsoleLine consoleLines();

}  // namespace pallimor
