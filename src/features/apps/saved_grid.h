#pragma once
// The phone's grid: the paths of the chosen apps in the phone's order, kept in
// "launcher.json" in the configuration folder. It only stores; launching is elsewhere.

#include "core/result.h"
#include "features/apps/catalogue.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pallimor {

class SavedGrid {
public:
    explicit SavedGrid(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& file() const { return file_; }

    // The saved grid when the file holds a JSON array of strings; nothing when it is
    // missing, unreadable, not JSON (nested too deep included) or of another shape.
    std::optional<std::vector<std::string>> selected() const;

    // Keeps the paths `known` accepts (the catalogue's apps and actions), in the given order
    // (duplicates too), writes them as an indented JSON array in place of the old file and
    // returns how many were kept.
    Result<size_t> save(const std::vector<std::string>& paths, const std::function<bool(const std::string&)>& known) const;

private:
    std::filesystem::path file_;
};

}  // namespace pallimor
