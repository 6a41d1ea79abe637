/*
 * Folds bursts of GIO change events into single calls of onChange_. The first event queues an idle
 * source in burst_, further events see it set and return, and afterBurst clears it and makes the
 * call. Set-up and teardown go through runAndWait, so the monitors and burst_ stay on the loop's
 * thread and need no lock.
 */
#include "platform/linux/folder_monitor.h"

#include <gio/gio.h>

namespace pallimor {

FolderMonitor::FolderMonitor(GLibLoop& loop, const std::vector<std::filesystem::path>& folders,
                             std::function<void()> onChange)
    : loop_(loop), onChange_(std::move(onChange)) {
    // GIO delivers a monitor's events to the thread-default context of the thread that created it.
    loop_.runAndWait([&] {
        for (const auto& folder : folders) {
            GFile* file = g_file_new_for_path(folder.c_str());
            GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
            g_object_unref(file);
            if (!monitor) continue;  // a folder GIO cannot watch is still scanned, just not followed
            g_signal_connect_swapped(monitor, "changed", G_CALLBACK(+[](FolderMonitor* self) {
                                         // Every event counts; the call waits until the events
                                         // queued now have all been seen.
                                         if (self->burst_) return;
                                         self->burst_ = g_idle_source_new();
                                         g_source_set_callback(self->burst_, &FolderMonitor::afterBurst, self, nullptr);
                                         g_source_attach(self->burst_, self->loop_.context());
                                     }),
                                     this);
            monitors_.push_back(monitor);
        }
    });
}

FolderMonitor::~FolderMonitor() {
    loop_.runAndWait([this] {
        for (GFileMonitor* monitor : monitors_) {
            // Disconnected before the unref, since someone else's reference could keep the monitor
            // alive and emitting.
            g_signal_handlers_disconnect_by_data(monitor, this);
            g_file_monitor_cancel(monitor);
            g_object_unref(monitor);
        }
        // A call still queued would reach a destroyed object. Destroying detaches the source; the
        // unref gives up our own reference.
        if (burst_) {
            g_source_destroy(burst_);
            g_source_unref(burst_);
        }
    });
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
