#include "core/tool_runner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace pallimor {

namespace {

using Clock = std::chrono::steady_clock;

// How long a tool that ignores SIGTERM has before SIGKILL.
constexpr auto kGrace = std::chrono::seconds(2);
// How often the read loop looks whether the tool has exited while its stream stays
// open (a process it left behind may hold the stream).
constexpr int kExitCheckMs = 100;

std::string errorText(int error) { return std::generic_category().message(error); }

// Owns a file descriptor for the length of one run.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Moves the descriptor above the standard streams (a process started with one of
    // them closed gets 0, 1 or 2 from pipe2), so setting up the child's streams cannot
    // overwrite it. Returns 0 or an errno value.
    int liftAboveStandardStreams() {
        if (fd > STDERR_FILENO) return 0;
        int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (lifted < 0) return errno;
        reset();
        fd = lifted;
        return 0;
    }
};

// The spawn settings: standard input from /dev/null, the captured stream into the
// pipe, the other one discarded, the working folder, no other descriptor of this
// process leaking into the child, and signals as a freshly started program has them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = 0;  // the first failure while setting up, as an errno value

    SpawnSetup(int captureFd, const ToolCommand& command) {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        bool output = command.capture == ToolCommand::Capture::output;
        int captured = output ? STDOUT_FILENO : STDERR_FILENO;
        int discarded = output ? STDERR_FILENO : STDOUT_FILENO;
        check(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
        check(posix_spawn_file_actions_adddup2(&actions, captureFd, captured));
        check(posix_spawn_file_actions_addopen(&actions, discarded, "/dev/null", O_WRONLY, 0));
        if (!command.folder.empty()) check(posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str()));
        check(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1));

        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
        check(posix_spawnattr_setsigmask(&attributes, &none));
        check(posix_spawnattr_setsigdefault(&attributes, &defaults));
        // A group of its own, led by the tool: a time-out ends what the tool started too.
        check(posix_spawnattr_setpgroup(&attributes, 0));
        check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

private:
    void check(int result) {
        if (result != 0 && error == 0) error = result;
    }
};

// The started child: ends it and its process group when it outlives its time (SIGTERM at
// the deadline, SIGKILL if it is still there after the grace, so a tool that ignores
// SIGTERM cannot hang its caller), and reaps it on every way out of the run. No signal is
// ever sent once it is reaped, since its process id may then belong to someone else.
class Child {
public:
    Child(pid_t pid, std::optional<Clock::time_point> deadline, std::stop_token stop)
        : pid_(pid), deadline_(deadline), stop_(std::move(stop)) {}
    ~Child() {
        if (reaped_) return;
        ::kill(-pid_, SIGKILL);  // only when the run is left early
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool stopped() const { return termSent_; }
    bool stopRequested() const { return stopRequested_; }
    bool reaped() const { return reaped_; }
    // The exit status, or -1 when it died of a signal (or its status could not be had).
    int status() const { return status_; }

    // Makes the deadline now: the tool is to end.
    void endNow(Clock::time_point now) {
        if (!deadline_ || *deadline_ > now) deadline_ = now;
    }

    // Sends SIGTERM or SIGKILL when one is due.
    void enforceDeadline(Clock::time_point now) {
        if (!stopRequested_ && stop_.stop_requested()) {  // the caller no longer wants it: due now
            stopRequested_ = true;
            if (!deadline_ || *deadline_ > now) deadline_ = now;
        }
        if (reaped_ || !deadline_ || now < *deadline_) return;
        if (!termSent_) {
            ::kill(-pid_, SIGTERM);
            termSent_ = true;
            termAt_ = now;
        } else if (!killed_ && now - termAt_ >= kGrace) {
            ::kill(-pid_, SIGKILL);
            killed_ = true;
        }
    }

    // Milliseconds until the next step of the deadline is due, or -1 for none.
    int msUntilNextStep(Clock::time_point now) const {
        if (!deadline_ || killed_) return termSent_ || stop_.stop_possible() ? 100 : -1;
        auto next = termSent_ ? termAt_ + kGrace : *deadline_;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        return static_cast<int>(std::clamp<long long>(left + 1, 0, 1 << 30));
    }

    // Reaps the child if it has exited; tells whether it is reaped.
    bool reapIfExited() { return reap(WNOHANG); }

    // Waits until the child is reaped, still ending it at its deadline.
    void wait() {
        while (!reapIfExited()) {
            enforceDeadline(Clock::now());
            int waitMs = msUntilNextStep(Clock::now());
            if (waitMs < 0) {  // no time limit: simply wait
                reap(0);
                return;
            }
            ::usleep(static_cast<useconds_t>(std::clamp(waitMs, 1, 10) * 1000));
        }
    }

private:
    bool reap(int options) {
        if (reaped_) return true;
        int status = 0;
        pid_t done;
        while ((done = ::waitpid(pid_, &status, options)) < 0 && errno == EINTR) {}
        if (done == 0) return false;  // still running
        // ECHILD: reaped elsewhere (SIGCHLD ignored by the process); its status is lost.
        reaped_ = true;
        if (done == pid_ && WIFEXITED(status)) status_ = WEXITSTATUS(status);
        return true;
    }

    pid_t pid_;
    std::optional<Clock::time_point> deadline_;
    std::stop_token stop_;
    bool stopRequested_ = false;
    bool termSent_ = false;
    Clock::time_point termAt_{};
    bool killed_ = false;
    bool reaped_ = false;
    int status_ = -1;
};

// Appends what the stream holds right now, and no more: the tool has exited, so all it
// wrote is already there, and a process it left behind may write on for ever.
void appendWhatIsThere(int fd, std::string& text) {
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) != 0) return;
    char buffer[65536];
    while (pending > 0) {
        ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, static_cast<size_t>(pending)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        text.append(buffer, static_cast<size_t>(got));
        pending -= static_cast<int>(got);
    }
}

void run(const ToolCommand& command, ToolResult& result) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.startError = errorText(errno);
        return;
    }
    FileDescriptor readEnd{fds[0]}, writeEnd{fds[1]};
    if (int error = readEnd.liftAboveStandardStreams(); error != 0) {
        result.startError = errorText(error);
        return;
    }
    if (int error = writeEnd.liftAboveStandardStreams(); error != 0) {
        result.startError = errorText(error);
        return;
    }
    // Only this process's end: the child's end stays blocking.
    ::fcntl(readEnd.fd, F_SETFL, ::fcntl(readEnd.fd, F_GETFL) | O_NONBLOCK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    {
        SpawnSetup setup(writeEnd.fd, command);
        int error = setup.error;
        if (error == 0)
            error = ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
        if (error != 0) {
            result.startError = errorText(error);
            return;
        }
    }
    result.started = true;
    std::optional<Clock::time_point> deadline;
    if (command.timeout) deadline = Clock::now() + *command.timeout;
    Child child(pid, deadline, command.stop);
    writeEnd.reset();  // so the stream ends when the child closes its copy

    char buffer[65536];
    for (;;) {
        child.enforceDeadline(Clock::now());
        if (child.reapIfExited()) {
            // A process the tool left behind may still hold the stream open: once the
            // tool itself is gone, stop waiting for the end of it.
            appendWhatIsThere(readEnd.fd, result.text);
            result.overflowed = result.text.size() > command.maxOutput;
            break;
        }
        int stepMs = child.msUntilNextStep(Clock::now());
        pollfd watch{readEnd.fd, POLLIN, 0};
        int ready = ::poll(&watch, 1, stepMs < 0 ? kExitCheckMs : std::min(stepMs, kExitCheckMs));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t got = ::read(readEnd.fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;  // end of the stream
        if (result.text.size() + static_cast<size_t>(got) > command.maxOutput) {
            result.overflowed = true;
            child.endNow(Clock::now());
            break;
        }
        result.text.append(buffer, static_cast<size_t>(got));
    }
    readEnd.reset();
    if (result.overflowed) result.text = std::string();

    // A child may close its stream and go on running: its time limit still holds.
    child.wait();
    result.stopped = child.stopRequested() && child.stopped();
    result.timedOut = child.stopped() && !result.stopped && !result.overflowed;
    result.status = child.status();
}

}  // namespace

Result<void> startDetached(const ToolCommand& command) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    int error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!error && !command.folder.empty()) error = posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());
    if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    if (!error) error = posix_spawnattr_setsigmask(&attributes, &none);
    if (!error) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (!error) error = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error)
        return Error{"cannot start " + command.program + ": " + errorText(error), std::error_code(error, std::generic_category())};
    return {};
}

ToolResult runTool(const ToolCommand& command) {
    ToolResult result;
    try {
        run(command, result);
    } catch (const std::exception& e) {  // out of memory: the child, if any, is already reaped
        if (!result.started) result.startError = e.what();
        result.status = -1;
    }
    return result;
}

}  // namespace pallimor
