#pragma once
// The catalogue kept in memory and scanned again whenever an application folder changes,
// so requests read it without listing hundreds of entries each time. Scans run on the
// "apps" queue on the worker pool, one at a time, so the newest is stored last.

#include "core/serial_queue.h"
#include "core/worker_pool.h"
#include "features/apps/catalogue.h"
#include "core/folder_watch.h"

#include <memory>
#include <mutex>

namespace pallimor {

class WatchedCatalogue {
public:
    WatchedCatalogue(AppFolders folders, WatchFolders watch, WorkerPool& workers)
        : folders_(std::move(folders)), watch_(std::move(watch)), queue_("apps", workers) {}
    ~WatchedCatalogue() { stop(); }

    // Starts watching the folders, then scans them; returns once the first scan is in.
    void start();
    // Stops watching; the last catalogue stays. A second call does nothing.
    void stop();

    // The catalogue as of the last change seen; empty before start(). Safe from any thread.
    std::shared_ptr<const Catalogue> current() const;

private:
    void rescan();

    const AppFolders folders_;
    const WatchFolders watch_;
    SerialQueue queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Catalogue> current_ = std::make_shared<const Catalogue>();
    std::unique_ptr<FolderWatch> watching_;
};

}  // namespace pallimor
