/*
 * Builds the ordered list of places to look for applications, then turns that list into one reader
 * per folder. Paths for both systems go in without a check that they exist, so the list has the
 * same shape on each machine.
 */
#include "platform/app_folders.h"

#include "platform/linux/desktop_entry_folder.h"
#include "platform/macos/bundle_folder.h"

namespace pallimor {

std::vector<CatalogueFolder> catalogueFolders(const std::filesystem::path& home, const XdgDataFolders& data) {
    std::vector<CatalogueFolder> folders;
    for (const char* bundles : {"/Applications", "/Applications/Utilities", "/System/Applications",
                                "/System/Applications/Utilities"})
        folders.push_back({bundles, EntryKind::bundle});
    // The order within data.system is kept: with /usr/local/share before /usr/share,
    // /usr/local/share/applications comes first.
    for (const auto& system : data.system) folders.push_back({system / "applications", EntryKind::desktopEntry});
    folders.push_back({home / "Applications", EntryKind::bundle});
    folders.push_back({data.user / "applications", EntryKind::desktopEntry});
    return folders;
}

AppFolders appFolders(const std::vector<CatalogueFolder>& folders) {
    AppFolders readers;
    for (const auto& folder : folders) {
        if (folder.kind == EntryKind::bundle)
            readers.push_back(std::make_unique<BundleFolder>(folder.path));
        else
            readers.push_back(std::make_unique<DesktopEntryFolder>(folder.path));
    }
    return readers;
}

}  // namespace pallimor
