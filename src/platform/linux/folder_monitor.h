#pragma once
// Folder watches through GIO's file monitors, delivered on the GLib loop's thread.

#include "core/glib_loop.h"
#include "core/folder_watch.h"

#include <map>
#include <vector>

typedef struct _GFile GFile;
typedef struct _GFileMonitor GFileMonitor;
typedef struct _GSource GSource;

namespace pallimor {

// A folder that does not exist is not handed to GIO, which would look for it every few
// seconds for as long as it is missing: its nearest existing parent is watched instead
// (with inotify itself: GIO cannot watch "/", where the macOS folders' parents are), and
// the watch moves down as the folders on the way appear, and back up if they go.
class FolderMonitor final : public FolderWatch {
public:
    FolderMonitor(GLibLoop& loop, const std::vector<std::filesystem::path>& folders, std::function<void()> onChange);
    // Stops watching; a call of `onChange` that is running ends first.
    ~FolderMonitor() override;
    FolderMonitor(const FolderMonitor&) = delete;
    FolderMonitor& operator=(const FolderMonitor&) = delete;

private:
    struct Watch {
        std::filesystem::path folder;
        GFileMonitor* monitor = nullptr;  // while the folder exists
    };
    // The loop's thread only, as is all that follows.
    void replan();
    void stopMonitor(Watch& watch);
    void queueCall();
    static void onEvent(GFileMonitor*, GFile*, GFile*, int, void* self);
    static int onParents(int fd, unsigned condition, void* self);
    static int afterBurst(void* self);

    GLibLoop& loop_;
    std::function<void()> onChange_;
    std::vector<Watch> watches_;
    int inotify_ = -1;                             // the parents of missing folders
    GSource* inotifySource_ = nullptr;
    std::map<int, std::filesystem::path> parents_;  // its watches
    GSource* burst_ = nullptr;                     // a call of onChange_ is queued
    bool placed_ = false;                          // the first watches are in place
};

// The watcher start-up hands the app catalogue.
WatchFolders folderMonitors(GLibLoop& loop);

}  // namespace pallimor
