#pragma once
// Everything the apps feature needs from the system it runs on. The platform layer picks
// the backends once at start; tests build their own.

#include "features/apps/app_folder.h"
#include "features/apps/app_launcher.h"
#include "core/folder_watch.h"

#include <memory>

namespace pallimor {

struct AppsBackends {
    AppFolders folders;
    std::unique_ptr<AppLauncher> launcher;
    std::unique_ptr<AppIconPainter> icons;
    WatchFolders watch{};  // empty: the catalogue is scanned once and not followed
};

}  // namespace pallimor
