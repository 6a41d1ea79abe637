/*
 * Lists a folder's application bundles by entry name alone, without looking inside them.
 */
#include "platform/macos/bundle_folder.h"

#include <string_view>

namespace pallimor {

std::vector<AppRecord> BundleFolder::scan() const {
    constexpr std::string_view ending = ".app";
    std::vector<AppRecord> apps;
    for (const auto& entry : entryNames(path_)) {
        // "Notes.app" has nine characters, and dropping four leaves "Notes"; a bare ".app" would
        // leave an empty name.
        if (!entry.ends_with(ending) || entry.size() == ending.size()) continue;
        apps.push_back({entry.substr(0, entry.size() - ending.size()), (path_ / entry).string()});
    }
    return apps;
}

}  // namespace pallimor
