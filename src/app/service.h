#pragma once

#include "app/command_line.h"

namespace pallimor {

// Starts every long-lived part of the service in order, prints the banner and runs
// the main loop until the process exits. Returns only on a start-up failure.
int runService(const Options& options);

}  // namespace pallimor
