/*
 * Starts the program as a child process, collects what it prints, and talks plain HTTP to it over
 * loopback sockets. runProgram() serves a run that ends by itself, RunningProgram one that stays
 * up; both go through spawn() and waitExit(). Standard output and standard error arrive mixed in
 * one pipe. Once waitExit() has reaped a RunningProgram's child, pid_ becomes -1 so the destructor
 * leaves that number alone. httpGet() and httpPost() only build the request text; sendRaw()
 * carries it and parseReply() takes the answer apart.
 */
#include "running_program.h"

#include "eventually.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <random>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pallimor::test {

namespace fs = std::filesystem;
using namespace std::chrono;

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "pallimor-test-XXXXXX").string();
    // mkdtemp() replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of a destructor.
    fs::remove_all(path_, ec);
}

static bool portFree(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Binding to all interfaces also fails when the port is held on just one local address. The
    // answer is a snapshot: the socket is closed again at once.
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// The lowest port the system hands out to client sockets on its own.
static int ephemeralLow() {
    // Stays the answer when the file cannot be opened.
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    return low;
}

// Drawn below the ephemeral range: a port there is never taken as the local end of some
// other test's client connection between our check and its use (or a restart on it).
uint16_t freePort() {
    // With the usual 32768 the highest draw is 32764, so even p + 3 = 32767 lies below the range.
    // The 12000 keeps the upper bound above 10000 when the system's range starts very low.
    static const int high = std::max(ephemeralLow(), 12000) - 4;
    std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> port(10000, high);
    for (int attempt = 0; attempt < 500; ++attempt) {
        auto p = static_cast<uint16_t>(port(pick));
        if (portFree(p) && portFree(p + 2) && portFree(p + 3)) return p;
    }
    throw std::runtime_error("no free port");
}

// The caller owns what comes back: it must close outFd and reap the pid. A program that cannot be
// executed shows up as exit code 127.
static pid_t spawn(const std::vector<std::string>& arguments, const fs::path& home,
                   const std::map<std::string, std::string>& environment, int& outFd,
                   const fs::path& program = PALLIMOR_BINARY) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the started program and of others started
    // meanwhile; the dup2() copies on 1 and 2 lose the flag and stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Offline stand-ins first (the speed test); a test's own PATH below replaces this.
    const char* inherited = getenv("PATH");
    std::string path = std::string(PALLIMOR_FIXTURES_DIR "/offline:") + (inherited ? inherited : "/usr/bin:/bin");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        setenv("HOME", home.c_str(), 1);
        setenv("PATH", path.c_str(), 1);
        // Headless unless a test brings its own display: the tray and its windows stay
        // out of every other test, whatever display the developer's session has.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");  // the program picks its platform by the display
        // Comes after the defaults and the unsets, so a test's own HOME, PATH or DISPLAY wins.
        for (auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        std::string binary = program.string();
        argv.push_back(binary.data());
        for (auto& a : const_cast<std::vector<std::string>&>(arguments)) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // Not exit(), which would run the test process's exit handlers and flush its buffered
        // output a second time.
        _exit(127);
    }
    close(pipeFds[1]);
    outFd = pipeFds[0];
    return pid;
}

// False stands for a timeout, the end of the output and an error alike. A wait of 0 takes only
// what is already there.
static bool readSome(int fd, std::string& into, milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

// Reaps the child on both paths. A child ended by a signal gives 128 plus its number, so SIGKILL
// (9) gives 137; one that outlasts the timeout is killed and gives -1.
static int waitExit(pid_t pid, milliseconds timeout) {
    int status = 0;
    if (eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout))
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

ProgramResult runProgram(const std::vector<std::string>& arguments, const fs::path& home, seconds timeout,
                         const fs::path& binary, const std::map<std::string, std::string>& environment) {
    int fd = -1;
    pid_t pid = spawn(arguments, home, environment, fd, binary);
    ProgramResult result;
    auto until = steady_clock::now() + timeout;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        auto left = duration_cast<milliseconds>(until - steady_clock::now());
        // The time left is worked out anew each round, so the timeout bounds the whole run and not
        // each read.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    // Closed before waiting, so a program that is still printing gets a write error instead of
    // blocking on a full pipe.
    close(fd);
    result.exitCode = waitExit(pid, milliseconds(2000));
    return result;
}

RunningProgram::RunningProgram(std::vector<std::string> extra, fs::path home,
                               std::map<std::string, std::string> environment, const fs::path& binary) {
    if (home.empty()) {
        // A home passed in is not removed here, so several runs can share one.
        ownHome_.emplace();
        home = ownHome_->path();
    }
    home_ = home;
    port_ = freePort();
    std::vector<std::string> arguments{"--port", std::to_string(port_)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    pid_ = spawn(arguments, home_, environment, outFd_, binary);
    // A guard against a program that never starts, not a measure of how fast it does: a
    // busy machine may take many seconds to bring it up.
    std::string all = output("Ctrl-C to quit.\n\n\n", seconds(60));
    if (all.find("Ctrl-C to quit.") == std::string::npos) {
        kill(pid_, SIGKILL);
        throw std::runtime_error("the program did not start:\n" + all);
    }
    // The banner shows the code only in a link for the phone, which a machine without a
    // network does not get; the code's file has it either way.
    std::ifstream stored(home_ / ".pallimor" / "token");
    accessCode_.assign(std::istreambuf_iterator<char>(stored), {});
    while (!accessCode_.empty() && std::isspace(static_cast<unsigned char>(accessCode_.back()))) accessCode_.pop_back();
    while (!accessCode_.empty() && std::isspace(static_cast<unsigned char>(accessCode_.front()))) accessCode_.erase(0, 1);
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
}

// Searches everything printed since the start, so text from before the call matches at once, as
// does text split over two reads. Returns all output even when the text never came; an empty text
// means no waiting.
std::string RunningProgram::output(const std::string& text, milliseconds wait) {
    auto until = steady_clock::now() + wait;
    for (;;) {
        while (readSome(outFd_, output_, milliseconds(0))) {}
        if (text.empty() || output_.find(text) != std::string::npos) return output_;
        auto left = duration_cast<milliseconds>(until - steady_clock::now());
        if (left.count() <= 0) return output_;
        readSome(outFd_, output_, left);
    }
}

int RunningProgram::waitForExit(milliseconds limit) {
    int code = waitExit(pid_, limit);
    pid_ = -1;
    return code;
}

int RunningProgram::interrupt() {
    // Needs a child that has not been reaped yet: with pid_ at -1 the signal would go to every
    // process the user may signal.
    kill(pid_, SIGINT);
    int code = waitExit(pid_, seconds(5));
    pid_ = -1;
    return code;
}

HTTPReply parseReply(const std::string& raw) {
    HTTPReply reply;
    reply.raw = raw;
    auto end = raw.find("\r\n\r\n");
    if (raw.size() < 12 || end == std::string::npos) return reply;
    // In "HTTP/1.1 200 OK" the digits sit at 9 to 11, hence the minimum of 12 characters above.
    reply.status = std::atoi(raw.substr(9, 3).c_str());
    size_t line = raw.find("\r\n") + 2;
    // The last header's line break is the first half of the blank line found at end, so line then
    // becomes end + 2 and the loop stops.
    while (line < end) {
        size_t next = raw.find("\r\n", line);
        std::string header = raw.substr(line, next - line);
        auto colon = header.find(':');
        std::string name = header.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Skips the colon and one space. Names are stored in lower case, so look them up that way;
        // a repeated header keeps its last value.
        reply.headers[name] = header.substr(colon + 2);
        line = next + 2;
    }
    reply.body = raw.substr(end + 4);
    return reply;
}

int connectToLoopback(uint16_t port, uint32_t source) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    if (source != INADDR_LOOPBACK && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

HTTPReply sendRaw(uint16_t port, const std::string& request, seconds timeout) {
    int fd = connectToLoopback(port);
    if (fd < 0) throw std::runtime_error("cannot connect to port " + std::to_string(port));
    for (size_t sent = 0; sent < request.size();) {
        // send() may take only part of the request. MSG_NOSIGNAL turns a connection the server has
        // closed into an error instead of a SIGPIPE that would end the test process.
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string raw;
    auto until = steady_clock::now() + timeout;
    // Reads until the server closes or the time is up, without looking at Content-Length, so a
    // connection kept open costs the full timeout.
    for (;;) {
        auto left = duration_cast<milliseconds>(until - steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return parseReply(raw);
}

HTTPReply httpGet(uint16_t port, const std::string& target) {
    return sendRaw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

HTTPReply httpPost(uint16_t port, const std::string& target, const std::string& body, const std::string& contentType) {
    return sendRaw(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

}  // namespace pallimor::test
