#pragma once
// Tells when the entries of some folders change, through GIO's file monitors.

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace pallimor {

class FolderMonitor {
public:
    // Watches the folders (missing ones too: GIO notices when they appear) and returns
    // once the watches are in place, so no change made after construction is missed.
    // `onChange` runs on the monitor's own thread, once for each burst of changes.
    FolderMonitor(const std::vector<std::filesystem::path>& folders, std::function<void()> onChange);
    // Stops watching and waits for a running `onChange` to return.
    ~FolderMonitor();
    FolderMonitor(const FolderMonitor&) = delete;
    FolderMonitor& operator=(const FolderMonitor&) = delete;

private:
    void run(std::vector<std::filesystem::path> folders, std::function<void()> ready);
    static int afterBurst(void* self);

    std::function<void()> onChange_;
    bool pending_ = false;  // a call of onChange_ is queued; monitor thread only
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

}  // namespace pallimor
