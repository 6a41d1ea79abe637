// The shared child-process runner, with real children.
#include "features/stats/process_runner.h"

#include "fake_tool.h"
#include "running_program.h"

#include <gtest/gtest.h>

#include <chrono>

namespace pallimor {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ProcessRunner, ReturnsStandardOutputOnlyOnSuccess) {
    EXPECT_EQ(runProcess("/bin/sh", {"-c", "echo out; echo err >&2"}), "out\n");
    // Success without output is an empty string, which is not the same answer as std::nullopt.
    EXPECT_EQ(runProcess("/bin/true", {}), "");
    // Arguments reach the tool as they are: no shell reads them.
    EXPECT_EQ(runProcess("/bin/echo", {"$HOME", "a b", ";", "`x`"}), "$HOME a b ; `x`\n");
    // Output that was already read is dropped when the exit status is not zero, so a caller never
    // takes half a result for a whole one.
    EXPECT_EQ(runProcess("/bin/sh", {"-c", "echo partial; exit 1"}), std::nullopt);
    // The shell kills itself here, so the child ends by a signal and has no exit status of its
    // own; that counts as failure too.
    EXPECT_EQ(runProcess("/bin/sh", {"-c", "kill -9 $$"}), std::nullopt);
}

TEST(ProcessRunner, MissingExecutableGivesNothingAtOnce) {
    auto start = Clock::now();
    EXPECT_EQ(runProcess("/no/such/tool", {}), std::nullopt);
    EXPECT_EQ(runProcess("no-such-tool-on-path-4e1c", {}), std::nullopt);
    test::TempFolder folder;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // but has no execute permission.
    std::ofstream(folder.path() / "not-executable") << "#!/bin/sh\necho hi\n";
    EXPECT_EQ(runProcess((folder.path() / "not-executable").string(), {}), std::nullopt);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(ProcessRunner, ReadsLargeOutputInFull) {
    // Far more than a pipe holds: the runner must read while the child writes.
    auto output = runProcess("/bin/sh", {"-c", "head -c 3000000 /dev/zero"});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->size(), 3'000'000u);
}

TEST(ProcessRunner, TimeOutStopsTheChildAndGivesNothing) {
    auto start = Clock::now();
    // With exec the sleep replaces the shell, so the process that is timed out is the direct child
    // and no grandchild is left holding the pipe.
    EXPECT_EQ(runProcess("/bin/sh", {"-c", "echo started; exec sleep 30"}, 0.3), std::nullopt);
    auto took = Clock::now() - start;
    // The lower bound sits a little under the 0.3 s limit; it shows that the runner waited for the
    // child and did not fail at once.
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(5));
    // A child that finishes in time keeps its output.
    EXPECT_EQ(runProcess("/bin/echo", {"quick"}, 5.0), "quick\n");
}

TEST(ProcessRunner, TimeOutHoldsForChildrenThatResist) {
    struct Case {
        const char* name;
        const char* script;
    };
    // The second script closes its standard output first, so the runner sees end of file while the
    // child still lives. The time limit has to cover the wait for the exit as well as the reading.
    for (const auto& c : std::vector<Case>{
             {"ignores SIGTERM", "trap '' TERM; echo started; while :; do sleep 1; done"},
             {"closes its output and runs on", "exec >&-; trap '' TERM; while :; do sleep 1; done"},
         }) {
        auto start = Clock::now();
        EXPECT_EQ(runProcess("/bin/sh", {"-c", c.script}, 0.3), std::nullopt) << c.name;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(6)) << c.name;
    }
}

TEST(ProcessRunner, FindsBareNamesOnPath) {
    EXPECT_EQ(runProcess("echo", {"found"}), "found\n");
}

}  // namespace
}  // namespace pallimor
