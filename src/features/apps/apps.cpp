/*
 * Builds the list of installed applications from the folders, and draws or launches one of them by
 * its path. list reads the folders anew on each call, asking displayName what an entry is called
 * and sortKey where it belongs; isKnown runs that whole scan again for one path. icon and launch
 * do not check the path themselves, so isKnown has to accept it first. The icon cache is the only
 * state that changes after construction, and lock_ guards it.
 */
#include "features/apps/apps.h"

#include "core/text.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/icon_painter.h"

#include <glib.h>

#include <algorithm>
#include <iostream>
#include <set>

namespace pallimor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view bundleEnding = ".app", entryEnding = ".desktop";

// Entry names of one folder in name order; an unreadable or missing folder has none.
std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> displayName(const CatalogueFolder& folder, const std::string& entry) {
    if (folder.kind == EntryKind::bundle) {
        // "Files.app" is shown as "Files"; an entry named just ".app" would leave an empty name
        // and is skipped.
        if (!entry.ends_with(bundleEnding) || entry.size() == bundleEnding.size()) return std::nullopt;
        return entry.substr(0, entry.size() - bundleEnding.size());
    }
    if (!entry.ends_with(entryEnding)) return std::nullopt;
    auto desktop = readDesktopEntry(folder.path / entry);
    if (!desktop) return std::nullopt;
    return desktop->name;
}

// Case-insensitive under the user's collation: fold case first, then collate.
std::string sortKey(const std::string& name) {
    // Both GLib calls return new strings that must be freed here, hence the copy into out first.
    // The key is meant for byte-wise comparison, not for display.
    gchar* folded = g_utf8_casefold(name.c_str(), -1);
    gchar* key = g_utf8_collate_key(folded, -1);
    std::string out = key;
    g_free(key);
    g_free(folded);
    return out;
}

}  // namespace

nlohmann::ordered_json toJSON(const std::vector<AppRecord>& apps) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& app : apps) out.push_back({{"name", app.name}, {"path", app.path}});
    return out;
}

Apps::Apps(std::vector<CatalogueFolder> folders, IconFolders iconFolders)
    : folders_(std::move(folders)), iconFolders_(std::move(iconFolders)) {}

std::vector<AppRecord> Apps::list() const {
    struct Found {
        AppRecord record;
        std::string key;
    };
    std::vector<Found> found;
    std::set<std::string> taken;
    for (const auto& folder : folders_) {
        for (const auto& entry : entryNames(folder.path)) {
            auto name = displayName(folder, entry);
            if (!name || taken.contains(*name)) continue;
            std::string path = (folder.path / entry).string();
            // The phone gets names and paths as JSON text, which must be UTF-8.
            if (!isValidUtf8(path) || !isValidUtf8(*name)) continue;
            // The name is noted as taken only after the UTF-8 test, so a rejected entry does not
            // keep a later folder's usable copy out.
            taken.insert(*name);
            found.push_back({{*name, std::move(path)}, sortKey(*name)});
        }
    }
    // "Files" and "files" are different names but fold to the same key; the stable sort leaves
    // them in folder order, then entry order.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.key < b.key; });
    std::vector<AppRecord> apps;
    apps.reserve(found.size());
    for (auto& f : found) apps.push_back(std::move(f.record));
    return apps;
}

bool Apps::isKnown(const std::string& path) const {
    auto apps = list();
    return std::any_of(apps.begin(), apps.end(), [&](const AppRecord& app) { return app.path == path; });
}

std::optional<std::string> Apps::icon(const std::string& path, int size) {
    {
        std::lock_guard hold(lock_);
        if (auto hit = iconCache_.find(path); hit != iconCache_.end()) return hit->second;
    }
    IconSource source;  // bundles have no icon readable here: the generic one
    if (path.ends_with(entryEnding)) {
        if (auto entry = readDesktopEntry(path)) source = entry->icon;
    }
    auto png = paintIconPNG(source, size, iconFolders_);
    // A failed drawing is not stored, so the next request for the path tries again.
    if (!png) return std::nullopt;
    std::lock_guard hold(lock_);
    iconCache_[path] = *png;
    return png;
}

void Apps::launch(const std::string& path) const {
    // The path's ending alone tells the two kinds apart, and an empty optional means there was no
    // failure.
    std::optional<std::string> failure = path.ends_with(entryEnding)
                                             ? launchDesktopEntry(path)
                                             : std::optional<std::string>("application bundles cannot be opened on this system");
    if (failure) std::cout << "Launch failed for " << path << ": " << *failure << std::endl;
}

}  // namespace pallimor
