#include "core/exit_deadline.h"

#include "core/thread_name.h"

#include <thread>
#include <unistd.h>

namespace pallimor {

// The detached thread needs no owner and vanishes if the process ends sooner. _exit runs no
// destructors or atexit handlers, so none of them can block the exit.
void exitAfter(std::chrono::milliseconds limit, int status) {
    std::thread([limit, status] {
        nameThisThread("exit-deadline");
        std::this_thread::sleep_for(limit);
        _exit(status);
    }).detach();
}

}  // namespace pallimor
