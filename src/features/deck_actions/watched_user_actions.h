#pragma once
// The user's own actions kept in memory and read again whenever their folder changes, so
// an action added, edited or removed on the computer shows on the phone without a restart.
// Reads run on the "user-actions" queue on the worker pool, one at a time.

#include "core/console.h"
#include "core/folder_watch.h"
#include "core/serial_queue.h"
#include "core/worker_pool.h"
#include "features/deck_actions/user_action.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace pallimor {

class WatchedUserActions {
public:
    using Actions = std::vector<UserAction>;

    // Without a folder there are no user actions; without `watch` the folder is read once.
    WatchedUserActions(std::unique_ptr<UserActionFolder> folder, WatchFolders watch, WorkerPool& workers, ConsoleLine say);
    ~WatchedUserActions() { stop(); }

    // Starts watching, then reads the folder; returns once the first reading is in.
    void start();
    // Stops watching; the last reading stays. A second call does nothing.
    void stop();

    // By name (the user's collation, case ignored), as of the last change seen; none before
    // start(). Safe from any thread.
    std::shared_ptr<const Actions> current() const;
    std::optional<UserAction> find(const std::string& path) const;

private:
    void reread();

    const std::unique_ptr<UserActionFolder> folder_;
    const WatchFolders watch_;
    const ConsoleLine say_;
    SerialQueue queue_;
    std::set<std::string> told_;  // the queue's: the skipped files' lines of the last reading
    mutable std::mutex mutex_;
    std::shared_ptr<const Actions> current_ = std::make_shared<const Actions>();
    std::unique_ptr<FolderWatch> watching_;
};

}  // namespace pallimor
