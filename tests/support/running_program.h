#pragma once
// Test support: the real pallimor program on a free loopback port, with its own home
// folder, and a minimal HTTP client that sends raw bytes.

#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pallimor::test {

// A fresh temporary folder, removed when the object goes away.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A TCP connection to 127.0.0.1:port: its descriptor, or -1 when nothing accepts it.
// From `source`, a loopback address in host order (127.0.0.2 makes a second peer).
int connectToLoopback(uint16_t port, uint32_t source = INADDR_LOOPBACK);

// A port that was free a moment ago. Also free: port + 2 and port + 3 (HTTPS, WebSocket).
uint16_t freePort();

struct ProgramResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

// Runs the program to completion with `arguments` and HOME set to `home`.
ProgramResult runProgram(const std::vector<std::string>& arguments, const std::filesystem::path& home,
                         std::chrono::seconds timeout = std::chrono::seconds(20),
                         const std::filesystem::path& binary = PALLIMOR_BINARY,
                         const std::map<std::string, std::string>& environment = {});

class RunningProgram {
public:
    // Starts the program with --port <free port> plus `extra` arguments, HOME = home (a
    // fresh one when empty), and extra environment variables; waits for its banner.
    explicit RunningProgram(std::vector<std::string> extra = {}, std::filesystem::path home = {},
                            std::map<std::string, std::string> environment = {},
                            const std::filesystem::path& binary = PALLIMOR_BINARY);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;

    uint16_t port() const { return port_; }
    const std::string& accessCode() const { return accessCode_; }
    const std::filesystem::path& home() const { return home_; }
    // Everything printed so far (waits up to `wait` for `text` to appear when given).
    std::string output(const std::string& text = {}, std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Sends SIGINT and returns the exit code.
    int interrupt();
    // Waits for the program to end by itself; its exit code, or -1 (and killed) past `limit`.
    int waitForExit(std::chrono::milliseconds limit);
    pid_t pid() const { return pid_; }

private:
    void readAvailable(std::chrono::milliseconds wait);

    std::optional<TempFolder> ownHome_;
    std::filesystem::path home_;
    uint16_t port_ = 0;
    std::string accessCode_;
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string output_;
};

struct HTTPReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::string raw;
};

// Sends `request` as is to 127.0.0.1:port and reads until the server closes. The time-out
// guards against a server that never answers; a busy machine may take long to recognise
// speech, so it is generous.
HTTPReply sendRaw(uint16_t port, const std::string& request, std::chrono::seconds timeout = std::chrono::seconds(60));
HTTPReply httpGet(uint16_t port, const std::string& target);
HTTPReply httpPost(uint16_t port, const std::string& target, const std::string& body,
                   const std::string& contentType = "application/x-www-form-urlencoded");
HTTPReply parseReply(const std::string& raw);

}  // namespace pallimor::test
