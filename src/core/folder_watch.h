#pragma once
// Hearing of changes in folders (installed applications, the user's deck actions). The
// platform provides the watcher (GIO's file monitors on Linux); tests use the real one.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace pallimor {

// Watches while it lives; once destroyed, no call of its `onChange` runs or is to come.
class FolderWatch {
public:
    virtual ~FolderWatch() = default;
};

// Starts watching the folders (missing ones too, which are noticed when they appear) and
// returns once the watches are in place, so no change made afterwards is missed.
// `onChange` runs on the watcher's thread, once for each burst of changes: keep it short.
using WatchFolders = std::function<std::unique_ptr<FolderWatch>(const std::vector<std::filesystem::path>& folders,
                                                                std::function<void()> onChange)>;

}  // namespace pallimor
