#include "platform/linux/installed_program.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace pallimor {

namespace fs = std::filesystem;

std::optional<fs::path> installedProgram(const fs::path& executable) {
    const fs::path bin = executable.parent_path();
    std::error_code error;
    if (bin.filename() != "bin" || !fs::is_regular_file(bin.parent_path() / "share" / "pallimor" / "web" / "index.html", error))
        return std::nullopt;
    return executable;
}

fs::path runningExecutable() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self;
}

Result<void> relaunchWhenGone(const fs::path& program, const std::vector<std::string>& arguments, pid_t waitFor) {
    // $0 is the program, $1 the process to outlive, the rest its arguments.
    static const char* script = "sleep 1; while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; shift; exec \"$0\" \"$@\"";
    std::vector<std::string> words{"/bin/sh", "-c", script, program.string(), std::to_string(waitFor)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) return Error{std::string("cannot start /bin/sh: ") + std::strerror(failed), std::error_code(failed, std::generic_category())};
    return {};
}

}  // namespace pallimor
