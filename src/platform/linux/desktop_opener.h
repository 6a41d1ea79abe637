#pragma once
// Opens a file or folder the way the desktop would on a double click.

#include "core/result.h"

#include <filesystem>

namespace pallimor {

// Hands the path to the user's default application for it (the file manager for a
// folder). Main thread.
Result<void> openWithDesktop(const std::filesystem::path& path);

}  // namespace pallimor
