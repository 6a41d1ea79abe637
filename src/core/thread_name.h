#pragma once

#include <string>

namespace pallimor {

// Names the calling thread as it shows in ps and debuggers (at most 15 bytes kept).
void nameThisThread(const std::string& name);

}  // namespace pallimor
