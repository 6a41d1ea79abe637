/*
 * Filters the folder's names by suffix first and parses just the matches; an entry
 * readDesktopEntry turns down is left out without an error.
 */
#include "platform/linux/desktop_entry_folder.h"

#include "platform/linux/desktop_entry.h"

namespace pallimor {

std::vector<AppRecord> DesktopEntryFolder::scan() const {
    std::vector<AppRecord> apps;
    for (const auto& entry : entryNames(path_)) {
        if (!entry.ends_with(".desktop")) continue;
        auto file = path_ / entry;
        if (auto desktop = readDesktopEntry(file)) apps.push_back({std::move(desktop->name), file.string()});
    }
    return apps;
}

}  // namespace pallimor
