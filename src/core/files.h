#pragma once
// Small file helpers shared by every writer of the configuration folder.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pallimor {

// The whole file; nothing when it cannot be opened or read, or is not a regular file (a
// folder, a FIFO or a device: never waited on). The second form also tells why. The file
// is never open in a child process.
std::optional<std::string> readFile(const std::filesystem::path& path);
std::optional<std::string> readFile(const std::filesystem::path& path, std::error_code& error);

// Writes to a temporary file in the same folder and renames it over the target, so a
// reader sees either the old or the new content, never a half-written file. The file
// is created with `mode` from the start (secrets are never readable by others, even
// briefly). Creates missing parent folders.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                    std::filesystem::perms mode = std::filesystem::perms(0644));

// Removes what writeFileAtomically left behind for the files `names` in `folder` when the
// process was killed mid-save: temporaries older than `olderThan`, so a save under way in
// another process is left alone. Returns how many went.
size_t removeStaleTemporaries(const std::filesystem::path& folder, const std::vector<std::string>& names,
                              std::chrono::seconds olderThan = std::chrono::seconds(60));

// The user's home folder: $HOME, else the password database, else the current folder.
std::filesystem::path homeFolder();
// Where short-lived files go: $TMPDIR when it names a folder, else /tmp.
std::filesystem::path temporaryFolder();

}  // namespace pallimor
