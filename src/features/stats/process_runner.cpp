#include "features/stats/process_runner.h"

#include <algorithm>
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

// Ends a child that outlives its time: SIGTERM at the deadline, SIGKILL if it is still
// there a little later, so a tool that ignores SIGTERM cannot hang its caller.
class Stopper {
public:
    Stopper(pid_t pid, std::optional<Clock::time_point> deadline) : pid_(pid), deadline_(deadline) {}

    bool stopped() const { return termSent_; }

    void check(Clock::time_point now) {
        if (!deadline_ || now < *deadline_) return;
        if (!termSent_) {
            ::kill(pid_, SIGTERM);
            termSent_ = true;
            termAt_ = now;
        } else if (!killed_ && now - termAt_ >= kGrace) {
            ::kill(pid_, SIGKILL);
            killed_ = true;
        }
    }

    // Milliseconds until the next step is due, or -1 for none.
    int msUntilNextStep(Clock::time_point now) const {
        if (!deadline_ || killed_) return termSent_ ? 100 : -1;
        auto next = termSent_ ? termAt_ + kGrace : *deadline_;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        return static_cast<int>(std::clamp<long long>(left + 1, 0, 1 << 30));
    }

private:
    static constexpr auto kGrace = std::chrono::seconds(2);
    pid_t pid_;
    std::optional<Clock::time_point> deadline_;
    bool termSent_ = false;
    Clock::time_point termAt_{};
    bool killed_ = false;
};

// Waits for the child, still ending it at its deadline; tells whether it exited with status 0.
bool exitedCleanly(pid_t pid, Stopper& stopper) {
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        stopper.check(Clock::now());
        int waitMs = stopper.msUntilNextStep(Clock::now());
        if (waitMs < 0) {  // no time limit: simply wait
            while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
            return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        ::usleep(static_cast<useconds_t>(std::clamp(waitMs < 0 ? 10 : waitMs, 1, 10) * 1000));
    }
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
    Stopper stopper(pid, deadline);

    std::string output;
    char buffer[65536];
    for (;;) {
        stopper.check(Clock::now());
        if (stopper.stopped()) {
            // A grandchild may still hold the pipe open: once the child itself is gone,
            // stop waiting for the end of the output.
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return std::nullopt;
        }
        pollfd watch{readEnd.fd, POLLIN, 0};
        int ready = ::poll(&watch, 1, stopper.msUntilNextStep(Clock::now()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t got = ::read(readEnd.fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;  // end of output
        output.append(buffer, static_cast<size_t>(got));
    }
    readEnd.reset();

    // A child may close its output and go on running: its time limit still holds.
    bool clean = exitedCleanly(pid, stopper);
    if (stopper.stopped() || !clean) return std::nullopt;
    return output;
}

}  // namespace pallimor
