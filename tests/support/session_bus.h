#pragma once
// Test support: private D-Bus buses (a session bus, a stand-in system bus) for the test
// process and its children, and child processes (a media player) that live as long as the object.

#include "eventually.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pallimor::test {

// A program started with `arguments` (looked up on PATH), its output to `outFd` and its
// input from `inFd`, or /dev/null; ended with SIGTERM (then SIGKILL) when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments, int outFd = -1, int inFd = -1) {
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(inFd >= 0 ? inFd : null, 0);
            dup2(outFd >= 0 ? outFd : null, 1);
            dup2(null, 2);
            setpgid(0, 0);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ChildProcess() {
        kill(pid_, SIGTERM);
        if (eventually([this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(2))) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ChildProcess(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// dbus-daemon on its own socket, with the session bus's open policy or the configuration file
// `config`; the environment variable `variable` points at it while the object lives, so every
// child started meanwhile uses it.
class PrivateBus {
public:
    explicit PrivateBus(const char* variable, const std::string& config = {}) : variable_(variable) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
        daemon_.emplace(std::vector<std::string>{"dbus-daemon", config.empty() ? "--session" : "--config-file=" + config,
                                                 "--nofork", "--print-address=1"},
                        pipeFds[1]);
        close(pipeFds[1]);
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') address_ += c;
        close(pipeFds[0]);
        if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
        if (const char* old = std::getenv(variable_)) previous_ = old;
        setenv(variable_, address_.c_str(), 1);
    }
    ~PrivateBus() {
        if (previous_)
            setenv(variable_, previous_->c_str(), 1);
        else
            unsetenv(variable_);
    }
    PrivateBus(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }

private:
    const char* variable_;
    std::optional<ChildProcess> daemon_;
    std::string address_;
    std::optional<std::string> previous_;
};

struct PrivateSessionBus : PrivateBus {
    PrivateSessionBus() : PrivateBus("DBUS_SESSION_BUS_ADDRESS") {}
};

// Stands in for the system bus (DBUS_SYSTEM_BUS_ADDRESS), where UPower and logind live.
struct PrivateSystemBus : PrivateBus {
    explicit PrivateSystemBus(const std::string& config = {}) : PrivateBus("DBUS_SYSTEM_BUS_ADDRESS", config) {}
};

}  // namespace pallimor::test
