#include "features/apps/catalogue.h"

#include "core/text.h"

#include <algorithm>
#include <set>

namespace pallimor {

Catalogue Catalogue::scan(const AppFolders& folders) {
    struct Found {
        AppRecord record;
        std::string key;
    };
    std::vector<Found> found;
    std::set<std::string> taken;
    for (const auto& folder : folders) {
        for (auto& app : folder->scan()) {
            // The phone gets names and paths as JSON text, which must be UTF-8.
            if (taken.contains(app.name) || !isValidUtf8(app.path) || !isValidUtf8(app.name)) continue;
            taken.insert(app.name);
            std::string key = nameSortKey(app.name);
            found.push_back({std::move(app), std::move(key)});
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.key < b.key; });
    Catalogue catalogue;
    catalogue.apps_.reserve(found.size());
    for (auto& f : found) {
        catalogue.paths_.insert(f.record.path);
        catalogue.apps_.push_back(std::move(f.record));
    }
    return catalogue;
}

nlohmann::ordered_json Catalogue::toJSON() const {
    auto out = nlohmann::ordered_json::array();
    for (const auto& app : apps_) out.push_back({{"name", app.name}, {"path", app.path}});
    return out;
}

}  // namespace pallimor
