// The shared tool runner, with real children.
#include "core/tool_runner.h"

#include "eventually.h"
#include "fake_tool.h"
#include "eventually.h"
#include "running_program.h"

#include <gtest/gtest.h>

#include <thread>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <unistd.h>

namespace pallimor {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The tool's standard output when it succeeded; nothing otherwise (the rule the
// features use).
std::optional<std::string> outputOf(const std::string& program, const std::vector<std::string>& arguments,
                                    std::optional<milliseconds> timeout = std::nullopt) {
    // Failing to start, a bad exit, a signal and a time-out all end up as the same empty optional.
    // Tests that need to tell them apart call runTool directly.
    auto result = runTool({.program = program, .arguments = arguments, .timeout = timeout});
    if (!result.succeeded()) return std::nullopt;
    return result.text;
}

TEST(ToolRunner, ReturnsStandardOutputOnlyOnSuccess) {
    EXPECT_EQ(outputOf("/bin/sh", {"-c", "echo out; echo err >&2"}), "out\n");
    // Success without output is an optional holding an empty string, which is not the same as
    // nothing.
    EXPECT_EQ(outputOf("/bin/true", {}), "");
    // Arguments reach the tool as they are: no shell reads them.
    EXPECT_EQ(outputOf("/bin/echo", {"$HOME", "a b", ";", "`x`"}), "$HOME a b ; `x`\n");
    EXPECT_EQ(outputOf("/bin/sh", {"-c", "echo partial; exit 1"}), std::nullopt);
    // $$ is the shell's own process id, so here the tool dies from a signal instead of exiting
    // with a status.
    EXPECT_EQ(outputOf("/bin/sh", {"-c", "kill -9 $$"}), std::nullopt);
}

TEST(ToolRunner, MissingExecutableGivesNothingAtOnce) {
    auto start = Clock::now();
    // A name with a slash is taken as a path, while the bare name on the next line is searched for
    // on PATH. Both must fail the same way.
    EXPECT_EQ(outputOf("/no/such/tool", {}), std::nullopt);
    EXPECT_EQ(outputOf("no-such-tool-on-path-4e1c", {}), std::nullopt);
    test::TempFolder folder;
    // A file made by a plain stream has no execute permission, so it exists but cannot be run.
    std::ofstream(folder.path() / "not-executable") << "#!/bin/sh\necho hi\n";
    EXPECT_EQ(outputOf((folder.path() / "not-executable").string(), {}), std::nullopt);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(ToolRunner, ReadsLargeOutputInFull) {
    // Far more than a pipe holds: the runner must read while the child writes.
    auto output = outputOf("/bin/sh", {"-c", "head -c 3000000 /dev/zero"});
    ASSERT_TRUE(output);
    // The output is all zero bytes, so the full size also shows that the text is not cut at the
    // first of them.
    EXPECT_EQ(output->size(), 3'000'000u);
}

TEST(ToolRunner, TimeOutStopsTheChildAndGivesNothing) {
    auto start = Clock::now();
    EXPECT_EQ(outputOf("/bin/sh", {"-c", "echo started; exec sleep 30"}, milliseconds(300)), std::nullopt);
    auto took = Clock::now() - start;
    // The lower bound is a little under the 300 ms time-out to allow for timing slack. The upper
    // one is far below the 30 s sleep, so finishing by itself cannot pass.
    EXPECT_GE(took, milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(5));
    // A child that finishes in time keeps its output.
    EXPECT_EQ(outputOf("/bin/echo", {"quick"}, std::chrono::seconds(5)), "quick\n");
}

TEST(ToolRunner, AStopRequestEndsTheToolAtOnce) {
    struct Case {
        const char* name;
        std::optional<milliseconds> timeout;
    };
    // One case has no time-out at all and the other has one far too long to matter, so in both
    // only the stop request can end the tool early.
    for (const auto& c : {Case{"without_time_out", std::nullopt}, Case{"before_its_time_out", milliseconds(30000)}}) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const auto started = folder.path() / "started";
        std::stop_source halt;
        // runTool blocks this thread until the tool ends, so the stop has to come from another
        // one. It is requested even if the marker never appears, which keeps the case without a
        // time-out from waiting for the whole sleep.
        std::thread asker([&] {
            // The stop comes while the tool runs.
            test::eventually([&] { return std::filesystem::exists(started); });
            halt.request_stop();
        });
        auto start = Clock::now();
        auto result = runTool({.program = "/bin/sh",
                               .arguments = {"-c", "touch " + test::shellQuoted(started.string()) + "; exec sleep 30"},
                               .timeout = c.timeout,
                               .stop = halt.get_token()});
        auto took = Clock::now() - start;
        // Joined before the locals that the thread refers to go out of scope; destroying a thread
        // that is still joinable would also end the process.
        asker.join();
        EXPECT_TRUE(result.stopped);
        // A stop and a time-out are reported separately, even when the command had both.
        EXPECT_FALSE(result.timedOut);
        EXPECT_FALSE(result.succeeded());
        EXPECT_LT(took, std::chrono::seconds(3));
    }
    // A token nobody stops changes nothing.
    std::stop_source unused;
    auto quick = runTool({.program = "/bin/echo", .arguments = {"quick"}, .stop = unused.get_token()});
    EXPECT_TRUE(quick.succeeded());
    EXPECT_FALSE(quick.stopped);
    EXPECT_EQ(quick.text, "quick\n");
}

TEST(ToolRunner, TimeOutHoldsForChildrenThatResist) {
    struct Case {
        const char* name;
        const char* script;
    };
    // Both scripts ignore SIGTERM. The second also closes its standard output, so the runner sees
    // the stream end while the child lives on and must not take that for an exit.
    for (const auto& c : std::vector<Case>{
             {"ignores SIGTERM", "trap '' TERM; echo started; while :; do sleep 1; done"},
             {"closes its output and runs on", "exec >&-; trap '' TERM; while :; do sleep 1; done"},
         }) {
        auto start = Clock::now();
        auto result = runTool({.program = "/bin/sh", .arguments = {"-c", c.script}, .timeout = milliseconds(300)});
        EXPECT_FALSE(result.succeeded()) << c.name;
        EXPECT_TRUE(result.timedOut) << c.name;
        EXPECT_EQ(result.status, -1) << c.name;  // SIGKILL after the grace
        auto took = Clock::now() - start;
        // The 300 ms time-out plus the 2 s grace before SIGKILL makes about 2.3 s. A shorter run
        // would mean that the child had been killed without its grace.
        EXPECT_GE(took, std::chrono::seconds(2)) << c.name;
        EXPECT_LT(took, std::chrono::seconds(6)) << c.name;
    }
}

// A tool that prints without end is ended once it passes the cap, and its run fails; what
// it printed is not kept.
TEST(ToolRunner, OutputBeyondTheCapFailsTheRunAndEndsTheTool) {
    struct Case {
        const char* name;
        const char* script;
    };
    // The first tool would never end by itself. The second prints three times the cap and asks for
    // exit status 0, so passing the cap must fail the run whatever the status.
    for (const auto& c : std::vector<Case>{
             {"prints for ever", "exec cat /dev/zero"},
             {"prints past the cap then exits", "head -c 300000 /dev/zero; exit 0"},
         }) {
        auto start = Clock::now();
        auto result = runTool({.program = "/bin/sh", .arguments = {"-c", c.script}, .maxOutput = 100'000});
        EXPECT_TRUE(result.overflowed) << c.name;
        EXPECT_FALSE(result.succeeded()) << c.name;
        EXPECT_FALSE(result.timedOut) << c.name;
        // Unlike a tool that merely exits with an error, whose text so far is kept, an overflow
        // leaves no text.
        EXPECT_TRUE(result.text.empty()) << c.name;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.name;
    }
    // The cap itself is still allowed: exactly 100000 bytes pass, and only more than that
    // overflows.
    auto within = runTool({.program = "/bin/sh", .arguments = {"-c", "head -c 100000 /dev/zero"}, .maxOutput = 100'000});
    EXPECT_TRUE(within.succeeded());
    EXPECT_EQ(within.text.size(), 100'000u);
}

// What a tool started before it hung ends with it at the time-out, not only the tool.
TEST(ToolRunner, TimeOutEndsWhatTheToolStartedToo) {
    test::TempFolder folder;
    auto pidFile = folder.path() / "child";
    // $! is the process id of the background sleep. Its output goes to /dev/null, so it does not
    // hold the captured stream, and its id is on file before the shell starts looping.
    auto script = "sleep 60 > /dev/null 2>&1 & echo $! > " + pidFile.string() + "; while :; do sleep 1; done";
    auto result = runTool({.program = "/bin/sh", .arguments = {"-c", script}, .timeout = milliseconds(300)});
    EXPECT_TRUE(result.timedOut);
    std::ifstream stored(pidFile);
    pid_t child = 0;
    stored >> child;
    // The id stays 0 if the file could not be read. Going on would be wrong, because kill() with 0
    // signals the caller's whole process group.
    ASSERT_GT(child, 0);
    // Reaped by init once it is gone; until then it may show as a zombie for a moment.
    auto gone = [child] {
        // The line starts with the id, the name in brackets and the state, as in "1234 (sleep) Z".
        // If the process is gone the file cannot be opened, the reads fail and that counts as gone
        // too.
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    EXPECT_TRUE(test::eventually(gone));
    // Cleans up after a failed expectation, so that the sleep does not outlive the test by up to a
    // minute.
    if (!gone()) ::kill(child, SIGKILL);
}

TEST(ToolRunner, FindsBareNamesOnPath) {
    EXPECT_EQ(outputOf("echo", {"found"}), "found\n");
}

TEST(ToolRunner, ResultOfAFailingTool) {
    auto result = runTool({.program = "/bin/sh", .arguments = {"-c", "echo partial; echo why >&2; exit 3"}});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.status, 3);
    EXPECT_FALSE(result.timedOut);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.text, "partial\n");  // the output so far, even from a failure
    EXPECT_EQ(result.startError, "");

    // Death by a signal gives status -1, the same as a tool that never started, so it takes
    // "started" to tell the two apart.
    auto killed = runTool({.program = "/bin/sh", .arguments = {"-c", "echo before; kill -9 $$"}});
    EXPECT_TRUE(killed.started);
    EXPECT_EQ(killed.status, -1);
    EXPECT_FALSE(killed.timedOut);
    EXPECT_EQ(killed.text, "before\n");

    auto ok = runTool({.program = "/bin/sh", .arguments = {"-c", "exit 0"}});
    EXPECT_TRUE(ok.succeeded());
    EXPECT_EQ(ok.status, 0);
}

TEST(ToolRunner, ToolsThatCannotStartSayWhy) {
    test::TempFolder folder;
    std::ofstream(folder.path() / "not-executable") << "#!/bin/sh\necho hi\n";
    struct Case {
        const char* name;
        ToolCommand command;
        std::string startError;
    };
    // The texts are the system's own for a missing entry and for a refused permission. In the last
    // case /bin/true exists, so its error can only come from the working folder.
    for (const auto& c : std::vector<Case>{
             {"missing path", {.program = "/no/such/tool"}, "No such file or directory"},
             {"missing name", {.program = "no-such-tool-on-path-4e1c"}, "No such file or directory"},
             {"not executable", {.program = (folder.path() / "not-executable").string()}, "Permission denied"},
             {"missing folder", {.program = "/bin/true", .folder = folder.path() / "gone"}, "No such file or directory"},
         }) {
        auto result = runTool(c.command);
        EXPECT_FALSE(result.started) << c.name;
        EXPECT_FALSE(result.succeeded()) << c.name;
        EXPECT_EQ(result.status, -1) << c.name;
        EXPECT_EQ(result.startError, c.startError) << c.name;
        EXPECT_EQ(result.text, "") << c.name;
    }
}

TEST(ToolRunner, RunsInTheWorkingFolder) {
    test::TempFolder folder;
    // pwd -P prints the path with symbolic links resolved, so the expected path needs the same
    // treatment in case the temporary folder is reached through a link.
    auto canonical = std::filesystem::canonical(folder.path()).string();
    auto result = runTool({.program = "/bin/sh", .arguments = {"-c", "pwd -P"}, .folder = folder.path()});
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.text, canonical + "\n");
    // Relative paths, the program's included, count from that folder.
    test::writeTool(folder.path(), "here", "cat data");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(folder.path() / "data") << "from the folder";
    EXPECT_EQ(runTool({.program = "./here", .folder = folder.path()}).text, "from the folder");
    // Without one, the child shares this process's folder.
    EXPECT_EQ(runTool({.program = "/bin/sh", .arguments = {"-c", "pwd -P"}}).text,
              std::filesystem::current_path().string() + "\n");
}

TEST(ToolRunner, CapturesOneStreamAndDiscardsTheOther) {
    // Writes to both streams in one run, so text from the wrong one would show in either
    // comparison.
    const std::vector<std::string> both = {"-c", "echo out; echo err >&2; echo more-err >&2"};
    EXPECT_EQ(runTool({.program = "/bin/sh", .arguments = both}).text, "out\n");
    auto errors = runTool({.program = "/bin/sh", .arguments = both, .capture = ToolCommand::Capture::errors});
    EXPECT_TRUE(errors.succeeded());
    EXPECT_EQ(errors.text, "err\nmore-err\n");
    // A big error stream is read while the tool writes, too.
    auto big = runTool({.program = "/bin/sh", .arguments = {"-c", "head -c 1000000 /dev/zero >&2"},
                        .capture = ToolCommand::Capture::errors});
    EXPECT_EQ(big.text.size(), 1'000'000u);
}

TEST(ToolRunner, StandardInputIsEmpty) {
    // A tool that reads its input finds its end at once instead of waiting on the console.
    auto start = Clock::now();
    // The time-out is there only so that a child left waiting for input fails the test instead of
    // hanging it. With empty input, cat adds nothing before "done".
    auto result = runTool({.program = "/bin/sh", .arguments = {"-c", "cat; echo done"}, .timeout = std::chrono::seconds(5)});
    EXPECT_EQ(result.text, "done\n");
    EXPECT_TRUE(result.succeeded());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(ToolRunner, NoOtherDescriptorReachesTheChild) {
    int fd = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
    // Descriptors 0 to 2 are the standard streams, which the child has anyway, so the check below
    // means something only from 3 upwards.
    ASSERT_GE(fd, 3);
    // $$ is left for the shell to fill in with its own id, while the number comes from this
    // process: for descriptor 5 the shell tests /proc/$$/fd/5 among its own open files.
    std::string check = "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo open || echo closed";
    EXPECT_EQ(runTool({.program = "/bin/sh", .arguments = {"-c", check}}).text, "closed\n");
    ::close(fd);
}

TEST(ToolRunner, LeftBehindProcessesHoldingTheStreamAreNotWaitedFor) {
    // The tool exits at once; a process it started keeps the stream open for 30 s.
    auto start = Clock::now();
    // The sleep inherits the captured stream, so the end of that stream would come only after 30
    // s. The runner has to finish on the tool's exit and still return what was already written.
    auto result = runTool({.program = "/bin/sh", .arguments = {"-c", "sleep 30 & echo $!; echo done"}});
    auto took = Clock::now() - start;
    EXPECT_TRUE(result.succeeded());
    EXPECT_LT(took, std::chrono::seconds(2));
    // The text is the sleep's process id, a newline and then "done", so the part after the first
    // newline is the tool's last output.
    auto newline = result.text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(result.text.substr(newline + 1), "done\n");
    // atoi stops at the newline and so reads just the id. The check for a positive number matters
    // because kill() treats 0 and negative values as process groups.
    if (auto pid = std::atoi(result.text.c_str()); pid > 0) ::kill(pid, SIGKILL);
}

TEST(ToolRunner, ChildStartsWithDefaultSignalsWhateverTheCallerSet) {
    // A SIGTERM the caller ignores or blocks still ends the child at the time-out, well
    // before the 2 s grace that would bring SIGKILL.
    struct Case {
        const char* name;
        bool ignore;
    };
    // Ignored signals and the blocked mask both pass through fork and exec, so without a reset in
    // the child its sleep would not react to SIGTERM.
    for (const auto& c : std::vector<Case>{{"caller ignores SIGTERM", true}, {"caller blocks SIGTERM", false}}) {
        struct sigaction previous{};
        sigset_t blocked, previousMask;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        if (c.ignore) {
            struct sigaction ignore{};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGTERM, &ignore, &previous);
        } else {
            // A signal mask belongs to one thread, so it is set on the thread that calls runTool.
            pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
        }
        auto start = Clock::now();
        auto result = runTool({.program = "/bin/sh", .arguments = {"-c", "exec sleep 30"}, .timeout = milliseconds(200)});
        auto took = Clock::now() - start;
        // Put back before the next case runs: an ignored signal holds for the whole process and
        // would otherwise carry over into later tests.
        if (c.ignore)
            sigaction(SIGTERM, &previous, nullptr);
        else
            pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        EXPECT_TRUE(result.timedOut) << c.name;
        // SIGTERM ends the child soon after 200 ms, while SIGKILL would come only at about 2.2 s.
        // The limit lies between the two and so tells which one worked.
        EXPECT_LT(took, milliseconds(1500)) << c.name;
    }
}

}  // namespace
}  // namespace pallimor
