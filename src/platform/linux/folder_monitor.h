#pragma once
// Folder watches through GIO's file monitors, delivered on the GLib loop's thread.

#include "core/glib_loop.h"
#include "core/folder_watch.h"

#include <memory>
#include <vector>

typedef struct _GFile GFile;
typedef struct _GFileMonitor GFileMonitor;
typedef struct _GSource GSource;

namespace pallimor {

// A folder that does not exist is not handed to GIO, which would look for it every few
// seconds for as long as it is missing: its nearest existing parent is watched instead,
// and the watch moves down as the folders on the way appear (and back up if they go).
class FolderMonitor final : public FolderWatch {
public:
    FolderMonitor(GLibLoop& loop, const std::vector<std::filesystem::path>& folders, std::function<void()> onChange);
    // Stops watching; a call of `onChange` that is running ends first.
    ~FolderMonitor() override;
    FolderMonitor(const FolderMonitor&) = delete;
    FolderMonitor& operator=(const FolderMonitor&) = delete;

private:
    struct Watch {
        FolderMonitor* owner;
        std::filesystem::path folder;   // the one asked for
        std::filesystem::path watched;  // it, or its nearest existing parent
        GFileMonitor* monitor = nullptr;
    };
    // The loop's thread only, as is all that follows.
    void place(Watch& watch);
    void queueCall();
    static void onEvent(GFileMonitor*, GFile* file, GFile* other, int event, void* watch);
    static int afterBurst(void* self);

    GLibLoop& loop_;
    std::function<void()> onChange_;
    std::vector<std::unique_ptr<Watch>> watches_;
    GSource* burst_ = nullptr;  // a call of onChange_ is queued
};

// The watcher start-up hands the app catalogue.
WatchFolders folderMonitors(GLibLoop& loop);

}  // namespace pallimor
