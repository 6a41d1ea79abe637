/*
 * Stores the grid as a JSON array of path strings: save() filters the given paths against the app
 * list and replaces the file, and selected() reads it back without filtering again, so a saved
 * path may name an app that has since gone.
 */
#include "features/apps/launcher.h"

#include "core/files.h"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>

namespace pallimor {

std::optional<std::vector<std::string>> Launcher::selected() const {
    auto text = readFile(file_);
    if (!text) return std::nullopt;
    auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& item : parsed) {
        // One item that is not a string rejects the whole grid: ["/a", 3] gives nothing, not "/a"
        // alone.
        if (!item.is_string()) return std::nullopt;
        paths.push_back(item.get<std::string>());
    }
    return paths;
}

size_t Launcher::save(const std::vector<std::string>& paths) const {
    std::set<std::string> known;
    for (auto& app : apps_.list()) known.insert(std::move(app.path));
    auto kept = nlohmann::json::array();
    for (const auto& path : paths)
        if (known.contains(path)) kept.push_back(path);
    if (auto ec = writeFileAtomically(file_, kept.dump(2) + "\n"))
        throw std::runtime_error("Cannot save " + file_.string() + ": " + ec.message());
    return kept.size();
}

}  // namespace pallimor
