#include "features/stats/process_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pallimor {

namespace {

using Clock = std::chrono::steady_clock;

// Owns a file descriptor for the length of one run.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The spawn settings: output into the pipe, errors discarded, no other descriptor of
// this process leaking into the child, and signals as a freshly started program has them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    explicit SpawnSetup(int outputFd) {
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// Waits for the child and tells whether it exited with status 0.
bool exitedCleanly(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<std::string> runProcess(const std::string& path, const std::vector<std::string>& arguments,
                                      std::optional<double> timeoutSeconds) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    FileDescriptor readEnd{fds[0]}, writeEnd{fds[1]};

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    {
        SpawnSetup setup(writeEnd.fd);
        if (::posix_spawnp(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ) != 0)
            return std::nullopt;
    }
    writeEnd.reset();  // so the read below ends when the child closes its copy

    std::optional<Clock::time_point> deadline;
    if (timeoutSeconds)
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*timeoutSeconds));
    bool terminated = false;

    std::string output;
    char buffer[65536];
    for (;;) {
        int waitMs = -1;
        if (terminated) {
            // A grandchild may still hold the pipe open: once the child itself is gone,
            // stop waiting for the end of the output.
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return std::nullopt;
            waitMs = 100;
        } else if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                ::kill(pid, SIGTERM);
                terminated = true;
                continue;
            }
            waitMs = static_cast<int>(std::min<long long>(left + 1, 1 << 30));
        }
        pollfd watch{readEnd.fd, POLLIN, 0};
        int ready = ::poll(&watch, 1, waitMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t got = ::read(readEnd.fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;  // end of output
        output.append(buffer, static_cast<size_t>(got));
    }
    readEnd.reset();

    bool clean = exitedCleanly(pid);
    if (terminated || !clean) return std::nullopt;
    return output;
}

}  // namespace pallimor
