#pragma once
// The phone's grid: the paths of the chosen apps in the phone's order, kept in
// "launcher.json" in the configuration folder.

#include "features/apps/apps.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pallimor {

class Launcher {
public:
    Launcher(std::filesystem::path file, const Apps& apps) : file_(std::move(file)), apps_(apps) {}

    const std::filesystem::path& file() const { return file_; }

    // The saved grid when the file holds a JSON array of strings; nothing when it is
    // missing, unreadable, not JSON or of another shape.
    std::optional<std::vector<std::string>> selected() const;

    // Keeps the known paths in the given order (duplicates too), writes them as an
    // indented JSON array in place of the old file and returns how many were kept.
    // Throws std::runtime_error with a readable description when the file cannot be written.
    size_t save(const std::vector<std::string>& paths) const;

private:
    std::filesystem::path file_;
    const Apps& apps_;
};

}  // namespace pallimor
