#include "platform/linux/folder_monitor.h"

#include <gio/gio.h>

namespace pallimor {

namespace {

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// `folder` itself when it exists, else the nearest of its parents that does.
std::filesystem::path nearestExisting(std::filesystem::path folder) {
    while (!isFolder(folder) && folder.has_parent_path() && folder.parent_path() != folder) folder = folder.parent_path();
    return folder;
}

// The name of the step below `parent` on the way to `folder`.
std::string nextStep(const std::filesystem::path& parent, const std::filesystem::path& folder) {
    auto rest = folder.lexically_relative(parent);
    return rest.empty() ? std::string() : rest.begin()->string();
}

bool names(GFile* file, const std::string& name) {
    if (!file) return false;
    char* base = g_file_get_basename(file);
    bool same = base && name == base;
    g_free(base);
    return same;
}

}  // namespace

FolderMonitor::FolderMonitor(GLibLoop& loop, const std::vector<std::filesystem::path>& folders,
                             std::function<void()> onChange)
    : loop_(loop), onChange_(std::move(onChange)) {
    loop_.runAndWait([&] {
        for (const auto& folder : folders) {
            watches_.push_back(std::make_unique<Watch>(Watch{this, folder.lexically_normal(), {}, nullptr}));
            place(*watches_.back());
        }
    });
}

FolderMonitor::~FolderMonitor() {
    loop_.runAndWait([this] {
        for (auto& watch : watches_) {
            if (!watch->monitor) continue;
            g_signal_handlers_disconnect_by_data(watch->monitor, watch.get());
            g_file_monitor_cancel(watch->monitor);
            g_object_unref(watch->monitor);
        }
        if (burst_) {
            g_source_destroy(burst_);
            g_source_unref(burst_);
        }
    });
}

// Watches the folder, or the nearest parent there is; a folder made on the way while the
// watch was being set up is looked for again, so none is missed.
void FolderMonitor::place(Watch& watch) {
    for (;;) {
        auto at = nearestExisting(watch.folder);
        if (watch.monitor && at == watch.watched) return;
        if (watch.monitor) {
            g_signal_handlers_disconnect_by_data(watch.monitor, &watch);
            g_file_monitor_cancel(watch.monitor);
            g_object_unref(watch.monitor);
            watch.monitor = nullptr;
        }
        watch.watched = at;
        GFile* file = g_file_new_for_path(at.c_str());
        watch.monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
        g_object_unref(file);
        if (!watch.monitor) return;  // a folder GIO cannot watch is still scanned, just not followed
        g_signal_connect(watch.monitor, "changed", G_CALLBACK(&FolderMonitor::onEvent), &watch);
        if (nearestExisting(watch.folder) == at) return;
    }
}

void FolderMonitor::onEvent(GFileMonitor*, GFile* file, GFile* other, int, void* data) {
    auto& watch = *static_cast<Watch*>(data);
    FolderMonitor& self = *watch.owner;
    if (watch.watched == watch.folder) {
        // Every event counts; a folder that went is watched from its parent from now on.
        self.queueCall();
        if (!isFolder(watch.folder)) self.place(watch);
        return;
    }
    // In a parent only the next folder on the way matters; once the folder itself is
    // there, what it already holds is news.
    auto step = nextStep(watch.watched, watch.folder);
    if (!names(file, step) && !names(other, step) && isFolder(watch.watched)) return;
    self.place(watch);
    if (watch.watched == watch.folder) self.queueCall();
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
    monitor->burst_ = nullptr;
    monitor->onChange_();
    return G_SOURCE_REMOVE;
}

WatchFolders folderMonitors(GLibLoop& loop) {
    return [&loop](const std::vector<std::filesystem::path>& folders, std::function<void()> onChange) {
        return std::unique_ptr<FolderWatch>(std::make_unique<FolderMonitor>(loop, folders, std::move(onChange)));
    };
}

}  // namespace pallimor
