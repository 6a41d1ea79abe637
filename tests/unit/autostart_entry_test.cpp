// The login item as an XDG autostart entry, and telling an installed program from a
// build tree.
#include "platform/linux/autostart_entry.h"
#include "platform/linux/installed_program.h"

#include "eventually.h"
#include "running_program.h"

#include "core/files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace pallimor::test {
namespace {

namespace fs = std::filesystem;

TEST(AutostartEntry, ExecLineQuotesReservedCharacters) {
    struct Case {
        const char* name;
        std::string program;
        std::string exec;
    };
    for (const auto& c : std::vector<Case>{
             {"plain", "/usr/local/bin/pallimor", "/usr/local/bin/pallimor"},
             {"space", "/opt/my apps/bin/pallimor", "\"/opt/my apps/bin/pallimor\""},
             {"dollar_and_quote", "/opt/a$b\"c/bin/pallimor", "\"/opt/a\\\\$b\\\\\"c/bin/pallimor\""},
         }) {
        EXPECT_EQ(execLineFor(c.program), c.exec) << c.name;
    }
}

TEST(AutostartEntry, SwitchesOnAndOffAndKnowsOnlyItsOwnProgram) {
    TempFolder folder;
    const fs::path file = folder.path() / "autostart" / "pallimor.desktop";
    AutostartEntry entry(file, "/opt/my apps/bin/pallimor");
    EXPECT_FALSE(entry.enabled());
    ASSERT_TRUE(entry.setEnabled(true));
    EXPECT_TRUE(entry.enabled());
    // A valid entry that the session skips once the program is gone.
    EXPECT_NE(readFile(file).value_or("").find("\nTryExec=/opt/my apps/bin/pallimor\n"), std::string::npos);
    EXPECT_EQ(std::system(("desktop-file-validate '" + file.string() + "'").c_str()), 0);
    EXPECT_FALSE(AutostartEntry(file, "/usr/bin/pallimor").enabled());  // an older install's entry is not ours
    ASSERT_TRUE(entry.setEnabled(false));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(entry.setEnabled(false));  // already off

    // The desktop's session settings switch an entry off without removing it.
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        ASSERT_TRUE(entry.setEnabled(true));
        std::ofstream(file, std::ios::app) << off << "\n";
        EXPECT_FALSE(entry.enabled()) << off;
    }
}

TEST(InstalledProgram, OnlyAPrefixWithThePageCountsAsInstalled) {
    TempFolder prefix;
    const fs::path program = prefix.path() / "bin" / "pallimor";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "";
    EXPECT_EQ(installedProgram(program), std::nullopt);
    fs::create_directories(prefix.path() / "share" / "pallimor" / "web");
    std::ofstream(prefix.path() / "share" / "pallimor" / "web" / "index.html") << "<html>";
    EXPECT_EQ(installedProgram(program), program);
    EXPECT_EQ(installedProgram(PALLIMOR_BINARY), std::nullopt);  // the build tree
}

TEST(InstalledProgram, RelaunchWaitsForTheProcessAndTakesNoDescriptor) {
    TempFolder folder;
    const fs::path done = folder.path() / "done";
    const fs::path program = folder.path() / "program";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);  // inheritable: a descriptor the new copy must not get
    std::ofstream(program) << "#!/bin/sh\n"
                           << "{ printf '%s|' \"$@\"; [ -e /proc/self/fd/" << pipeFds[0] << " ] && echo held || echo free; } > '"
                           << done.string() << ".tmp' && mv '" << done.string() << ".tmp' '" << done.string() << "'\n";
    fs::permissions(program, fs::perms(0755));
    pid_t running = fork();
    if (running == 0) {
        pause();
        _exit(0);
    }
    ASSERT_TRUE(relaunchWhenGone(program, {"--port", "9 000"}, running));
    // Still waiting for the old copy: it first looks after a second, so this waits past that.
    EXPECT_FALSE(eventually([&] { return fs::exists(done); }, std::chrono::milliseconds(1500)));
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    EXPECT_TRUE(eventually([&] { return fs::exists(done); }));
    std::ifstream result(done);
    std::string line;
    std::getline(result, line);
    EXPECT_EQ(line, "--port|9 000|free");
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace
}  // namespace pallimor::test
