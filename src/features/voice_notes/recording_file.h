#pragma once
// The temporary file one recording lives in while it is recognised:
// "zevo-note-<UUID>.wav" in the temporary folder, readable by its owner only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pallimor {

class RecordingFile {
public:
    // Writes `bytes` to a freshly named file; nothing when that fails (and no part of
    // the file is left behind).
    static std::optional<RecordingFile> write(const std::filesystem::path& folder, std::string_view bytes);

    const std::filesystem::path& path() const { return path_; }
    // Deletes the file; a failure is ignored, as nobody could act on it.
    void remove() const;
    // Removes the recordings of this user that a service stopped in the middle of
    // recognising left in `folder` (regular files named as above, owned by this user);
    // returns how many. Run at start, before any recording of this run is written.
    static size_t removeLeftovers(const std::filesystem::path& folder);

private:
    explicit RecordingFile(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// A random (version 4) UUID in its upper-case hyphenated text form.
std::string newUUID();

}  // namespace pallimor
