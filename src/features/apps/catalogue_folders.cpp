/*
 * Lists where to look for applications, in an order that matters: Apps::list keeps the first copy
 * of a name, so the system's folders, which come first, win over the user's. Folders are added
 * without checking that they exist.
 */
#include "features/apps/catalogue_folders.h"

namespace pallimor {

std::vector<CatalogueFolder> catalogueFolders(const std::filesystem::path& home, const XdgDataFolders& data) {
    std::vector<CatalogueFolder> folders;
    for (const char* bundles : {"/Applications", "/Applications/Utilities", "/System/Applications",
                                "/System/Applications/Utilities"})
        folders.push_back({bundles, EntryKind::bundle});
    for (const auto& system : data.system) folders.push_back({system / "applications", EntryKind::desktopEntry});
    folders.push_back({home / "Applications", EntryKind::bundle});
    folders.push_back({data.user / "applications", EntryKind::desktopEntry});
    return folders;
}

}  // namespace pallimor
