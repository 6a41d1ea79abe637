#include "platform/linux/folder_monitor.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <set>

namespace pallimor {

namespace {

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The nearest existing parent of a missing `folder`.
std::filesystem::path nearestParent(std::filesystem::path folder) {
    do folder = folder.parent_path();
    while (!isFolder(folder) && folder.has_parent_path() && folder.parent_path() != folder);
    return folder;
}

}  // namespace

FolderMonitor::FolderMonitor(GLibLoop& loop, const std::vector<std::filesystem::path>& folders,
                             std::function<void()> onChange)
    : loop_(loop), onChange_(std::move(onChange)) {
    loop_.runAndWait([&] {
        for (const auto& folder : folders) watches_.push_back(Watch{folder.lexically_normal(), nullptr});
        replan();
        placed_ = true;
    });
}

FolderMonitor::~FolderMonitor() {
    loop_.runAndWait([this] {
        for (auto& watch : watches_) stopMonitor(watch);
        if (inotifySource_) {
            g_source_destroy(inotifySource_);
            g_source_unref(inotifySource_);
        }
        if (inotify_ >= 0) close(inotify_);
        if (burst_) {
            g_source_destroy(burst_);
            g_source_unref(burst_);
        }
    });
}

void FolderMonitor::stopMonitor(Watch& watch) {
    if (!watch.monitor) return;
    g_signal_handlers_disconnect_by_data(watch.monitor, this);
    g_file_monitor_cancel(watch.monitor);
    g_object_unref(watch.monitor);
    watch.monitor = nullptr;
}

// Each folder that exists gets its monitor, each missing one a watch on its nearest
// parent. A folder made while the watches were being set up is looked for again, so none
// is missed; one that appears after the start counts as a change (what it holds is new).
void FolderMonitor::replan() {
    for (bool settled = false; !settled;) {
        settled = true;
        std::set<std::filesystem::path> parents;
        for (auto& watch : watches_) {
            if (isFolder(watch.folder)) {
                if (watch.monitor) continue;
                GFile* file = g_file_new_for_path(watch.folder.c_str());
                watch.monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
                g_object_unref(file);
                if (watch.monitor) g_signal_connect(watch.monitor, "changed", G_CALLBACK(&FolderMonitor::onEvent), this);
                if (placed_) queueCall();
            } else {
                if (watch.monitor) queueCall();  // it went, with what it held
                stopMonitor(watch);
                parents.insert(nearestParent(watch.folder));
            }
        }
        if (parents.empty() && parents_.empty()) return;
        if (inotify_ < 0) {
            inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (inotify_ < 0) return;  // the missing folders are then not followed
            inotifySource_ = g_unix_fd_source_new(inotify_, G_IO_IN);
            g_source_set_callback(inotifySource_, G_SOURCE_FUNC(&FolderMonitor::onParents), this, nullptr);
            g_source_attach(inotifySource_, loop_.context());
        }
        std::map<int, std::filesystem::path> now;
        for (const auto& parent : parents) {
            int wd = inotify_add_watch(inotify_, parent.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
            if (wd >= 0) now[wd] = parent;
        }
        for (const auto& [wd, parent] : parents_)
            if (!now.contains(wd)) inotify_rm_watch(inotify_, wd);
        parents_ = std::move(now);
        for (auto& watch : watches_)
            if (!watch.monitor && isFolder(watch.folder)) settled = false;
        for (const auto& [wd, parent] : parents_)
            if (!isFolder(parent)) settled = false;
    }
}

void FolderMonitor::onEvent(GFileMonitor*, GFile*, GFile*, int, void* data) {
    auto& self = *static_cast<FolderMonitor*>(data);
    // Every event counts; a folder that went is watched from its parent from now on.
    self.queueCall();
    for (const auto& watch : self.watches_)
        if (watch.monitor && !isFolder(watch.folder)) return self.replan();
}

// Something was made in, or moved into, a parent of a missing folder (or the parent
// went): the watches are placed anew.
int FolderMonitor::onParents(int fd, unsigned, void* data) {
    alignas(inotify_event) char events[4096];
    while (read(fd, events, sizeof events) > 0) {
    }
    static_cast<FolderMonitor*>(data)->replan();
    return G_SOURCE_CONTINUE;
}

// One call for each burst: it runs once the events queued now have all been seen.
void FolderMonitor::queueCall() {
    if (burst_) return;
    burst_ = g_idle_source_new();
    g_source_set_callback(burst_, &FolderMonitor::afterBurst, this, nullptr);
    g_source_attach(burst_, loop_.context());
}

int FolderMonitor::afterBurst(void* self) {
    auto* monitor = static_cast<FolderMonitor*>(self);
    g_source_unref(monitor->burst_);
    // Cleared before the call, so that the next event queues a new one.
    monitor->burst_ = nullptr;
    monitor->onChange_();
    return G_SOURCE_REMOVE;
}

WatchFolders folderMonitors(GLibLoop& loop) {
    // The loop is held by reference and must outlive this function and its watches.
    return [&loop](const std::vector<std::filesystem::path>& folders, std::function<void()> onChange) {
        return std::unique_ptr<FolderWatch>(std::make_unique<FolderMonitor>(loop, folders, std::move(onChange)));
    };
}

}  // namespace pallimor
