#pragma once
// Small file helpers shared by every writer of the configuration folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace pallimor {

std::optional<std::string> readFile(const std::filesystem::path& path);

// Writes to a temporary file in the same folder and renames it over the target, so a
// reader sees either the old or the new content, never a half-written file. The file
// is created with `mode` from the start (secrets are never readable by others, even
// briefly). Creates missing parent folders.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                    std::filesystem::perms mode = std::filesystem::perms(0644));

// The user's home folder: $HOME, else the password database, else the current folder.
std::filesystem::path homeFolder();

}  // namespace pallimor
