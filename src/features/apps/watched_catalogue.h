#pragma once
// The catalogue kept in memory and scanned again whenever an application folder changes,
// so requests read it without listing hundreds of entries each time.

#include "features/apps/catalogue.h"
#include "features/apps/folder_monitor.h"

#include <memory>
#include <mutex>

namespace pallimor {

class WatchedCatalogue {
public:
    explicit WatchedCatalogue(AppFolders folders) : folders_(std::move(folders)) {}

    // Starts watching the folders, then scans them; returns once the first scan is in.
    void start();
    // Stops watching; the last catalogue stays. A second call does nothing.
    void stop();

    // The catalogue as of the last change seen; empty before start(). Safe from any thread.
    std::shared_ptr<const Catalogue> current() const;

private:
    void rescan();

    const AppFolders folders_;
    std::mutex scanning_;  // one scan at a time, so the newest scan is stored last
    mutable std::mutex mutex_;
    std::shared_ptr<const Catalogue> current_ = std::make_shared<const Catalogue>();
    std::unique_ptr<FolderMonitor> monitor_;
};

}  // namespace pallimor
