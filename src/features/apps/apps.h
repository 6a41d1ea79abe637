#pragma once
// The catalogue of installed applications, the guard that decides which paths the phone
// may launch or see the icon of, icons with their cache, and launching.

#include "features/apps/catalogue_folders.h"
#include "platform/linux/icon_painter.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pallimor {

struct AppRecord {
    std::string name;
    std::string path;
};

nlohmann::ordered_json toJSON(const std::vector<AppRecord>& apps);

class Apps {
public:
    Apps(std::vector<CatalogueFolder> folders, IconFolders iconFolders);

    // Scans the folders afresh: one level each, first folder wins a name, sorted by name
    // (the user's collation, case ignored; equal names keep the order found).
    std::vector<AppRecord> list() const;
    // True when `path` is exactly the path of an app in a fresh catalogue. This is the
    // only thing that keeps the phone from launching or reading anything else.
    bool isKnown(const std::string& path) const;

    // Main thread only, with paths isKnown accepted. A size × size PNG, cached by path
    // for the life of the process (a second call returns the first bytes whatever the size).
    std::optional<std::string> icon(const std::string& path, int size);
    // Main thread only, with paths isKnown accepted. Returns once the application has
    // been started; a failure is only printed.
    void launch(const std::string& path) const;

private:
    std::vector<CatalogueFolder> folders_;
    IconFolders iconFolders_;
    std::mutex lock_;  // guards iconCache_, never held while drawing
    std::map<std::string, std::string> iconCache_;
};

}  // namespace pallimor
