#include "features/apps/folder_monitor.h"

#include "core/serial_queue.h"

#include <gio/gio.h>

#include <future>

namespace pallimor {

// GIO delivers monitor events through the GMainContext that was the thread's default
// when the monitor was made, and only while someone iterates that context. The monitor
// gets a thread and a private context of its own rather than the process's global
// default: that one is iterated only when the desktop toolkit happens to run on GLib's
// loop, not under the plain main loop of the tests and the console build; and the rescans
// that follow a change then run here, off the main thread that draws icons and off the
// route table's queue.
FolderMonitor::FolderMonitor(const std::vector<std::filesystem::path>& folders, std::function<void()> onChange)
    : onChange_(std::move(onChange)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> watching;
    thread_ = std::thread([this, folders, &watching] { run(folders, [&watching] { watching.set_value(); }); });
    watching.get_future().wait();
}

FolderMonitor::~FolderMonitor() {
    // Quit from inside the loop: a quit that came before the loop started running would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_priority(quit, G_PRIORITY_HIGH);
    g_source_set_callback(quit, [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void FolderMonitor::run(std::vector<std::filesystem::path> folders, std::function<void()> ready) {
    nameThisThread("app-folders");
    g_main_context_push_thread_default(context_);
    std::vector<GFileMonitor*> monitors;
    for (const auto& folder : folders) {
        GFile* file = g_file_new_for_path(folder.c_str());
        GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
        g_object_unref(file);
        if (!monitor) continue;  // a folder GIO cannot watch is still scanned, just not followed
        g_signal_connect_swapped(monitor, "changed", G_CALLBACK(+[](FolderMonitor* self) {
                                     // Every event counts; the rescan waits until the
                                     // events queued now have all been seen.
                                     if (self->pending_) return;
                                     self->pending_ = true;
                                     GSource* idle = g_idle_source_new();
                                     g_source_set_callback(idle, &FolderMonitor::afterBurst, self, nullptr);
                                     g_source_attach(idle, self->context_);
                                     g_source_unref(idle);
                                 }),
                                 this);
        monitors.push_back(monitor);
    }
    ready();
    g_main_loop_run(loop_);
    for (GFileMonitor* monitor : monitors) {
        g_file_monitor_cancel(monitor);
        g_object_unref(monitor);
    }
    // A rescan still queued is dropped with the context: nothing is dispatched any more.
    g_main_context_pop_thread_default(context_);
}

int FolderMonitor::afterBurst(void* self) {
    auto* monitor = static_cast<FolderMonitor*>(self);
    monitor->pending_ = false;
    monitor->onChange_();
    return G_SOURCE_REMOVE;
}

}  // namespace pallimor
