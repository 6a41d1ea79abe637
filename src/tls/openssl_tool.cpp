#include "tls/openssl_tool.h"

#include "core/text.h"
#include "tls/tls_error.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace pallimor {

namespace {

// Closes the descriptor when the scope ends, whatever way it ends.
struct Descriptor {
    int fd = -1;
    ~Descriptor() { if (fd >= 0) ::close(fd); }
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

void runOpenSSL(const std::filesystem::path& tool, const std::filesystem::path& folder,
                const std::vector<std::string>& arguments) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "cannot run " + tool.string());
    Descriptor readEnd{fds[0]}, writeEnd{fds[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Never waits on the console for a passphrase; never holds the service's sockets.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::string program = tool.string();
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copies(arguments);
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) throw std::system_error(started, std::generic_category(), "cannot run " + program);

    ::close(writeEnd.fd);
    writeEnd.fd = -1;
    // Read before waiting: a tool that fills the pipe would otherwise never exit.
    std::string errors = readAll(readEnd.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;

    int code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    if (!isValidUtf8(errors)) errors.clear();
    throw TLSError(code, "openssl " + (arguments.empty() ? std::string() : arguments.front()) + ": " + errors);
}

}  // namespace pallimor
