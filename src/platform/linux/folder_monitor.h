#pragma once
// Folder watches through GIO's file monitors, delivered on the GLib loop's thread.

#include "core/glib_loop.h"
#include "core/folder_watch.h"

#include <vector>

typedef struct _GFileMonitor GFileMonitor;
typedef struct _GSource GSource;

namespace pallimor {

class FolderMonitor final : public FolderWatch {
public:
    FolderMonitor(GLibLoop& loop, const std::vector<std::filesystem::path>& folders, std::function<void()> onChange);
    // Stops watching; a call of `onChange` that is running ends first.
    ~FolderMonitor() override;
    FolderMonitor(const FolderMonitor&) = delete;
    FolderMonitor& operator=(const FolderMonitor&) = delete;

private:
    static int afterBurst(void* self);

    GLibLoop& loop_;
    std::function<void()> onChange_;
    std::vector<GFileMonitor*> monitors_;  // the loop's thread only, as is what follows
    GSource* burst_ = nullptr;             // a call of onChange_ is queued
};

// The watcher start-up hands the app catalogue.
WatchFolders folderMonitors(GLibLoop& loop);

}  // namespace pallimor
