#pragma once
// Where installed applications are looked for, in the order that decides which copy of
// a name wins.

#include "features/apps/app_folder.h"
#include "platform/linux/xdg_data_folders.h"

#include <filesystem>
#include <vector>

namespace pallimor {

enum class EntryKind {
    bundle,        // "Name.app" folders
    desktopEntry,  // "id.desktop" files
};

struct CatalogueFolder {
    std::filesystem::path path;
    EntryKind kind;
};

// The bundle folders, then the system's desktop-entry folders, and last the user's own
// folders: an application the user drops into their home can never take the name of a
// system one.
std::vector<CatalogueFolder> catalogueFolders(const std::filesystem::path& home, const XdgDataFolders& data);

// Each folder with the reader for its kind, in the same order.
AppFolders appFolders(const std::vector<CatalogueFolder>& folders);

}  // namespace pallimor
