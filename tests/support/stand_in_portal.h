#pragma once
// Test support: the stand-in remote desktop portal (remote_desktop_portal.py) on the
// session bus of the test's PrivateSessionBus, with the calls it received.

#include "core/files.h"
#include "core/text.h"
#include "running_program.h"
#include "session_bus.h"

#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pallimor::test {

class StandInPortal {
public:
    // `options`: "--version", "2", "--answer", "refuse", … as the script takes them.
    explicit StandInPortal(std::vector<std::string> options = {}) {
        std::vector<std::string> arguments{PALLIMOR_SOURCE_DIR "/tests/support/remote_desktop_portal.py", log_.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        int pipeFds[2];
        if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
        process_.emplace(arguments, pipeFds[1]);
        close(pipeFds[1]);
        std::string ready;
        for (char c; read(pipeFds[0], &c, 1) == 1 && c != '\n';) ready += c;
        close(pipeFds[0]);
        if (ready != "ready") throw std::runtime_error("the stand-in portal did not start");
    }
    // Every call so far, one line each (see the script).
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        const std::string text = readFile(log_).value_or("");
        for (auto line : lines(text)) out.emplace_back(line);
        return out;
    }
    // As a user who stops the sharing on the desktop.
    void endSessions() const { kill(process_->pid(), SIGUSR1); }

private:
    TempFolder folder_;
    std::filesystem::path log_ = folder_.path() / "calls";
    std::optional<ChildProcess> process_;
};

}  // namespace pallimor::test
