#pragma once
// Test support: a window on a fresh X server (xev's), focused, that writes down every key
// it receives, with the keysym names of the key presses it heard.

#include "core/files.h"
#include "eventually.h"
#include "running_program.h"
#include "session_bus.h"
#include "x_desktop.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pallimor::test {

// The keysym names xev printed for key presses ("KeyPress event … keysym 0xff56, Next)").
inline std::vector<std::string> pressedKeys(const std::string& log) {
    std::vector<std::string> keys;
    for (size_t at = 0; (at = log.find("KeyPress event", at)) != std::string::npos; ++at) {
        auto keysym = log.find("keysym ", at);
        auto comma = log.find(", ", keysym);
        auto close = log.find(')', comma);
        if (keysym == std::string::npos || comma == std::string::npos || close == std::string::npos) break;
        keys.push_back(log.substr(comma + 2, close - comma - 2));
    }
    return keys;
}

class KeyWindow {
public:
    KeyWindow() : desktop(false) {
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Line-buffered: xev writes to a file, which would otherwise hold its lines back.
        window.emplace(std::vector<std::string>{"env", "DISPLAY=" + desktop.environment().at("DISPLAY"), "stdbuf", "-oL",
                                                "xev", "-event", "keyboard", "-name", "keys"},
                       out);
        ::close(out);
        // A guard against an xev that never maps its window, not a measure of speed.
        if (!eventually([&] { return !desktop.visible("^keys$").empty(); }, std::chrono::seconds(60)))
            throw std::runtime_error("xev's window did not appear; xev " +
                                     std::string(waitpid(window->pid(), nullptr, WNOHANG) == 0 ? "runs" : "ended") +
                                     ", said: " + readFile(log).value_or("") + "; X server on " + display() +
                                     (desktop.serverRunning() ? " runs" : " ended") + "; windows: " + desktop.tree());
        desktop.x({"xdotool", "search", "--name", "^keys$", "windowfocus", "--sync"});
    }
    std::string display() const { return desktop.environment().at("DISPLAY"); }
    std::string text() const { return readFile(log).value_or(""); }
    std::vector<std::string> keys() const { return pressedKeys(text()); }

    XDesktop desktop;
    TempFolder folder;
    std::filesystem::path log = folder.path() / "xev.log";
    std::optional<ChildProcess> window;
};

}  // namespace pallimor::test
