#pragma once
// Test support: a private X server (Xvfb) with a system tray host (trayer), started and
// ended by the test, and the X tools that look at it (xwininfo, xdotool, import).

#include "core/tool_runner.h"
#include "eventually.h"

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pallimor::test {

class XDesktop {
public:
    explicit XDesktop(bool withTray = true) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
        // Xvfb picks a free display itself and writes its number to descriptor 3.
        xvfb_ = start({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, pipeFds[1]);
        close(pipeFds[1]);
        std::string number;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
        // The number comes once the server listens, which on a busy machine can be well before
        // it answers; a client that connects in between is dropped.
        if (!eventually([&] { return !x({"xwininfo", "-root"}).empty(); }, std::chrono::seconds(30)))
            throw std::runtime_error("Xvfb on " + display_ + " does not answer");
        if (!withTray) return;
        tray_ = start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                       "--SetDockType", "true"});
        // The tray manager's own window exists once it has claimed the tray.
        // A loaded machine may take a while; waiting costs nothing when it is quick.
        if (!eventually([&] { return tree().find("\"trayer\": ()") != std::string::npos; }, std::chrono::seconds(30)))
            throw std::runtime_error("trayer did not start");
    }
    ~XDesktop() {
        for (pid_t pid : {tray_, xvfb_}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    XDesktop(const XDesktop&) = delete;

    std::map<std::string, std::string> environment() const { return {{"DISPLAY", display_}}; }
    // Whether the X server is still running (for a test's failure message).
    bool serverRunning() const { return xvfb_ > 0 && waitpid(xvfb_, nullptr, WNOHANG) == 0; }

    // An X tool's standard output, run against this display.
    std::string x(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "DISPLAY=" + display_);
        return runTool({.program = "env", .arguments = arguments, .timeout = std::chrono::seconds(20)}).text;
    }
    std::string tree() const { return x({"xwininfo", "-root", "-tree"}); }

    // The ids of visible windows whose name matches the regular expression `name`.
    std::vector<std::string> visible(const std::string& name) const {
        std::istringstream ids(x({"xdotool", "search", "--onlyvisible", "--name", name}));
        std::vector<std::string> found;
        for (std::string id; ids >> id;) found.push_back(id);
        return found;
    }
    std::vector<std::string> visibleOfClass(const std::string& windowClass) const {
        std::istringstream ids(x({"xdotool", "search", "--onlyvisible", "--class", windowClass}));
        std::vector<std::string> found;
        for (std::string id; ids >> id;) found.push_back(id);
        return found;
    }
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry geometry(const std::string& window) const {
        std::istringstream lines(x({"xdotool", "getwindowgeometry", "--shell", window}));
        Geometry g;
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            int value = std::atoi(line.c_str() + eq + 1);
            std::string key = line.substr(0, eq);
            if (key == "X") g.x = value;
            if (key == "Y") g.y = value;
            if (key == "WIDTH") g.width = value;
            if (key == "HEIGHT") g.height = value;
        }
        return g;
    }
    // Asks a window to close the way a window manager's close button does (WM_DELETE_WINDOW);
    // this X server runs none.
    void closeWindow(const std::string& window) const;
    // A picture of one window (or "root"), written to `file` and read back.
    QImage screenshot(const std::string& window, const std::filesystem::path& file) const {
        x({"import", "-window", window, file.string()});
        return QImage(QString::fromStdString(file.string()));
    }

private:
    pid_t start(const std::vector<std::string>& arguments, int keepAs3 = -1) const {
        pid_t pid = fork();
        if (pid == 0) {
            if (keepAs3 >= 0) dup2(keepAs3, 3);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : const_cast<std::vector<std::string>&>(arguments)) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    pid_t xvfb_ = -1;
    pid_t tray_ = -1;
    std::string display_;
};

}  // namespace pallimor::test
