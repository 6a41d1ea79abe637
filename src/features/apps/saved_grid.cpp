/*
 * Reads and writes the grid file without knowing the catalogue: save() asks the caller's `known`
 * about each path, while selected() returns what was stored, unfiltered.
 */
#include "features/apps/saved_grid.h"

#include "core/files.h"
#include "core/json_limits.h"

#include <nlohmann/json.hpp>

namespace pallimor {

std::optional<std::vector<std::string>> SavedGrid::selected() const {
    auto text = readFile(file_);
    if (!text) return std::nullopt;
    auto parsed = parseOutsideJSON(*text);
    // An empty array is a valid grid with no paths, distinct from the nothing returned for a
    // missing file.
    if (!parsed.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& item : parsed) {
        if (!item.is_string()) return std::nullopt;
        paths.push_back(item.get<std::string>());
    }
    return paths;
}

Result<size_t> SavedGrid::save(const std::vector<std::string>& paths, const std::function<bool(const std::string&)>& known) const {
    auto kept = nlohmann::json::array();
    for (const auto& path : paths)
        if (known(path)) kept.push_back(path);
    // When the write fails, the error carries both the readable text and the original code.
    if (auto ec = writeFileAtomically(file_, kept.dump(2) + "\n"))
        return Error{"Cannot save " + file_.string() + ": " + ec.message(), ec};
    return kept.size();
}

}  // namespace pallimor
