#pragma once
// Opens files, folders and links the way the desktop would on a double click: with the
// user's default application for the type or scheme. Works with or without a tray, and
// without a display for links a console program is handed.

#include "core/result.h"

#include <filesystem>
#include <string>

namespace pallimor {

// Hands the path to the user's default application for it (the file manager for a
// folder). Main thread.
Result<void> openWithDesktop(const std::filesystem::path& path);

// Hands a URI ("https://…", "file://…") to the default application for its scheme (the
// browser for web links). Main thread.
Result<void> openURI(const std::string& uri);

}  // namespace pallimor
