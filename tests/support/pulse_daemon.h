#pragma once
// Test support: a private PulseAudio daemon for one test, with its own runtime, home and
// configuration folders and no system configuration, offering (unless told not to) one
// null sink named BlackHole at 16 kHz mono float, so recordings of its monitor are the
// samples played, unchanged; and a recording of a source made with parec.

#include "eventually.h"
#include "running_program.h"
#include "tls_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pallimor::test {

inline pid_t spawnWith(std::vector<std::string> arguments, const std::map<std::string, std::string>& extra,
                       int out = -1) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!extra.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, out >= 0 ? out : quiet, 1);
    posix_spawn_file_actions_adddup2(&actions, quiet, 2);
    pid_t pid = -1;
    int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(quiet);
    return started == 0 ? pid : -1;
}

class PulseDaemon {
public:
    explicit PulseDaemon(bool withBlackHole = true) {
        const auto root = folder_.path();
        std::filesystem::create_directories(root / "run");
        std::filesystem::create_directories(root / "home");
        socket_ = (root / "run" / "native").string();
        std::ofstream(root / "daemon.pa")
            << "load-module module-native-protocol-unix socket=" << socket_ << " auth-anonymous=1\n"
            << (withBlackHole ? "load-module module-null-sink sink_name=BlackHole sink_properties=device.description="
                                "BlackHole rate=16000 channels=1 format=float32le norewinds=1\n"
                              : "");
        environment_ = {{"HOME", (root / "home").string()},
                        {"XDG_RUNTIME_DIR", (root / "run").string()},
                        {"XDG_CONFIG_HOME", (root / "home" / ".config").string()},
                        {"PULSE_SERVER", "unix:" + socket_}};
        pid_ = spawnWith({"pulseaudio", "-n", "-F", (root / "daemon.pa").string(), "--daemonize=no",
                          "--exit-idle-time=-1", "--use-pid-file=no", "--system=no", "--disable-shm=yes",
                          "--log-target=stderr"},
                         environment_);
        if (pid_ < 0) throw std::runtime_error("cannot start pulseaudio");
        // Ready once it answers; it says so within a second or two.
        if (eventually([&] {
                auto sinks = pactl({"list", "short", "sinks"});
                return sinks.exitCode == 0 && (!withBlackHole || sinks.output.find("BlackHole") != std::string::npos);
            }, std::chrono::seconds(15)))
            return;
        stop();
        throw std::runtime_error("pulseaudio did not come up");
    }
    ~PulseDaemon() { stop(); }
    PulseDaemon(const PulseDaemon&) = delete;

    // PULSE_SERVER for clients of this daemon.
    std::string server() const { return "unix:" + socket_; }
    std::map<std::string, std::string> clientEnvironment() const { return {{"PULSE_SERVER", server()}}; }

    CommandResult pactl(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"pactl", "--server=" + server()});
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return {};
        pid_t pid = spawnWith(arguments, environment_, fds[1]);
        close(fds[1]);
        CommandResult result;
        char buffer[4096];
        for (ssize_t n; pid > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, size_t(n));
        close(fds[0]);
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        return result;
    }

private:
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    TempFolder folder_;
    std::string socket_;
    std::map<std::string, std::string> environment_;
    pid_t pid_ = -1;
};

// What a source hears (by default what the BlackHole sink plays), as floats at 16 kHz,
// from construction until samples().
class SinkRecording {
public:
    explicit SinkRecording(const PulseDaemon& daemon, const std::string& source = "BlackHole.monitor") {
        if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = spawnWith({"parec", "--server=" + daemon.server(), "--device=" + source, "--format=float32le",
                          "--rate=16000", "--channels=1", "--raw", "--latency-msec=20"},
                         daemon.clientEnvironment(), fds_[1]);
        close(fds_[1]);
        reader_ = std::thread([this] {
            char buffer[8192];
            for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) {
                std::lock_guard guard(lock_);
                bytes_.append(buffer, size_t(n));
            }
        });
    }
    ~SinkRecording() { finish(); }

    // Waits until the source's samples arrive, so what is played from now on is heard.
    bool flowing() {
        return eventually([this] {
            std::lock_guard guard(lock_);
            return !bytes_.empty();
        });
    }
    // What it holds so far, while it goes on recording.
    std::vector<float> soFar() {
        std::lock_guard guard(lock_);
        return floats();
    }
    // Ends the recording and gives what it holds.
    std::vector<float> samples() {
        finish();
        return floats();
    }

private:
    void finish() {
        if (pid_ > 0) {
            kill(pid_, SIGINT);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (reader_.joinable()) reader_.join();
        if (fds_[0] >= 0) close(fds_[0]);
        fds_[0] = -1;
    }

    std::vector<float> floats() const {
        std::vector<float> out(bytes_.size() / sizeof(float));
        std::memcpy(out.data(), bytes_.data(), out.size() * sizeof(float));
        return out;
    }

    int fds_[2] = {-1, -1};
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex lock_;  // guards bytes_ while the reader runs
    std::string bytes_;
};

}  // namespace pallimor::test
