#pragma once
// One scan of the application folders: the list the phone shows and the guard that
// decides which paths it may launch or see the icon of.

#include "features/apps/app_folder.h"

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_set>
#include <vector>

namespace pallimor {

class Catalogue {
public:
    Catalogue() = default;  // empty: nothing is known

    // Scans the folders in order: the first folder wins a name; sorted by name (the
    // user's collation, case ignored; equal names keep the order found).
    static Catalogue scan(const AppFolders& folders);

    const std::vector<AppRecord>& apps() const { return apps_; }
    // True when `path` is exactly the path of an app in this catalogue: no trailing "/",
    // link or other spelling. This is the only thing that keeps the phone from launching
    // or reading anything else.
    bool isKnown(const std::string& path) const { return paths_.contains(path); }
    // [{"name", "path"}, …]
    nlohmann::ordered_json toJSON() const;

private:
    std::vector<AppRecord> apps_;
    std::unordered_set<std::string> paths_;
};

}  // namespace pallimor
