#pragma once
// One copy per user: the running copy listens on a local socket in the configuration
// folder (owner only), and a later launch hands it what it was started for ("show" the
// window, or the URLs it was opened with) instead of starting a second service.

#include <QLocalServer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pallimor {

inline constexpr const char* kShowWindow = "show";

// The socket's place for this configuration folder.
std::filesystem::path runningCopySocket(const std::filesystem::path& configDir);

// Hands `messages` to the copy listening at `socket`. False when no copy answers there.
bool handToRunningCopy(const std::filesystem::path& socket, const std::vector<std::string>& messages);

class RunningCopyListener {
public:
    using Handler = std::function<void(const std::string& message)>;
    // Listens at `socket`, taking over a socket file that a copy which died left behind.
    // `handler` gets each message on the main thread. Fails quietly: a second launch
    // then starts a service of its own, which finds the port taken.
    RunningCopyListener(const std::filesystem::path& socket, Handler handler);
    bool listening() const;

private:
    std::unique_ptr<QLocalServer> server_;
    Handler handler_;
};

}  // namespace pallimor
