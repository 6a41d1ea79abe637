#pragma once

#include <chrono>

namespace pallimor {

// Ends the process with `status` once `limit` has passed, whatever it is doing then: what
// is stopping cannot keep it. Called once, as the service begins to stop.
void exitAfter(std::chrono::milliseconds limit, int status);

}  // namespace pallimor
