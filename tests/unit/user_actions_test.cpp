// The user's own deck actions: desktop entries in a scratch folder read as actions (or
// skipped, with the reason), Exec lines as GIO reads them, and commands run to their end
// or ended at their time limit, as real child processes.
#include "core/files.h"
#include "core/text.h"
#include "features/deck_actions/user_command.h"
#include "platform/linux/action_entry.h"
#include "platform/linux/desktop_exec.h"
#include "eventually.h"
#include "running_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace pallimor {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;
namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

// The name, icon and entry path given to execArguments are the same for the whole table. The name
// holds quotes and the path a space, yet "run %k %c" must come out as three arguments: an expanded
// value is neither split nor unquoted again.
TEST(ExecLine, FieldCodesAndQuotingAsDesktopEntriesHaveThem) {
    struct Case {
        const char* exec;
        Arguments expected;  // empty: refused
    };
    const Case cases[] = {
        {"backup.sh --now", {"backup.sh", "--now"}},
        {"notify-send \"Two words\" 'and more'", {"notify-send", "Two words", "and more"}},
        {"open %f %F %u %U here", {"open", "here"}},                        // no files are passed
        {"run %k %c", {"run", "/a b/x.desktop", "Say \"hi\""}},
        {"run %i", {"run", "--icon", "face-smile"}},
        {"printf 100%%", {"printf", "100%"}},
        {"run %d %D %n %N %v %m %x", {"run"}},                              // deprecated and unknown codes
        {"sh -c \"echo \\$HOME > out\"", {"sh", "-c", "echo $HOME > out"}},  // the shell only when asked for
        {"run \"unclosed", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        auto arguments = execArguments(c.exec, "Say \"hi\"", "face-smile", "/a b/x.desktop");
        // An empty list stands for refusal, so the blank line "   " has to be an error and not a
        // success without arguments. The continue keeps a refused result from being dereferenced
        // below.
        if (c.expected.empty()) {
            EXPECT_FALSE(arguments) << c.exec;
            continue;
        }
        ASSERT_TRUE(arguments) << c.exec << ": " << arguments.error().message;
        EXPECT_EQ(*arguments, c.expected) << c.exec;
    }
    // With an empty icon, %i must vanish as a whole; a lone "--icon" would take the next word as
    // its value.
    EXPECT_EQ(*execArguments("run %i", "n", "", "/f"), Arguments{"run"});  // no icon, no option
}

// Gives each test its own scratch root: entries are written under root/data, where
// userActionsFolder puts them, and the root itself plays the home folder for the scan.
class ActionEntries : public ::testing::Test {
protected:
    // Sets the mode explicitly after writing, since a new file's mode depends on the umask: with
    // 022, a file meant to be 0666 would come out as 0644.
    fs::path write(const std::string& file, const std::string& text, fs::perms mode = fs::perms(0644)) {
        fs::create_directories(folder());
        auto path = folder() / file;
        // The stream is a temporary, so the text is flushed and the file closed by the end of this
        // statement, before a scan can read it.
        std::ofstream(path) << text;
        fs::permissions(path, mode);
        return path;
    }
    fs::path folder() const { return userActionsFolder(root.path() / "data"); }
    // Appends a line to `skipped` for each report of the scan, in the order they come; the tests
    // rely on that order, and start with an empty vector.
    std::vector<UserAction> scan(std::vector<std::string>& skipped) const {
        return ActionEntryFolder(folder(), root.path()).scan([&](const std::string& line) { skipped.push_back(line); });
    }
    TempFolder root;
};

// Seven files give five actions and no report. The hidden entry and the text file are left out
// silently, unlike entries that are broken, while NoDisplay=true does not keep an entry out.
TEST_F(ActionEntries, EachKindIsReadNoDisplayIncluded) {
    // Name[xx] is a translation for another language and must not replace the plain Name. The
    // quoted "my disk" has to stay one argument.
    auto script = write("backup.desktop", "[Desktop Entry]\nType=Application\nName=Backup\nName[xx]=Other\n"
                                          "Exec=/usr/local/bin/backup --to \"my disk\"\nPath=/srv\nNoDisplay=true\n");
    auto home = write("here.desktop", "[Desktop Entry]\nType=Application\nName=Here\nExec=pwd\n");
    auto link = write("docs.desktop", "[Desktop Entry]\nType=Link\nName=Docs\nURL=https://example.org/docs\n");
    // A Link may hold a plain path instead of a URL; it is expected back as a file URL with its
    // space written as %20.
    auto folderLink = write("music.desktop", "[Desktop Entry]\nType=Link\nName=Music\nURL=/home/me/My Music\n");
    // Without an Exec line, the shortcut key alone decides what the entry does.
    auto keys = write("terminal.desktop", "[Desktop Entry]\nType=Application\nName=Terminal\nX-Pallimor-Shortcut=Ctrl+Alt+T\n");
    write("gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nExec=true\nHidden=true\n");
    write("readme.txt", "not an entry");

    std::vector<std::string> skipped;
    auto actions = scan(skipped);
    // The message is built only when the check fails, so front() is not called on an empty vector.
    EXPECT_TRUE(skipped.empty()) << skipped.front();
    // Has to stop the test on a wrong count, because the lines below index up to 4.
    ASSERT_EQ(actions.size(), 5u);
    // In file-name order: backup, docs, here, music, terminal.
    EXPECT_EQ(actions[0].path, script.string());
    EXPECT_EQ(actions[0].name, "Backup");
    EXPECT_EQ(actions[0].does, UserAction::Does::command);
    EXPECT_EQ(actions[0].command, (Arguments{"/usr/local/bin/backup", "--to", "my disk"}));
    EXPECT_EQ(actions[0].folder, "/srv");
    EXPECT_EQ(actions[1].path, link.string());
    EXPECT_EQ(actions[1].does, UserAction::Does::link);
    EXPECT_EQ(actions[1].link, "https://example.org/docs");
    EXPECT_EQ(actions[2].path, home.string());
    EXPECT_EQ(actions[2].folder, root.path()) << "without Path=, commands run in the home folder";
    EXPECT_EQ(actions[3].path, folderLink.string());
    EXPECT_EQ(actions[3].link, "file:///home/me/My%20Music");
    EXPECT_EQ(actions[4].path, keys.string());
    EXPECT_EQ(actions[4].does, UserAction::Does::shortcut);
    // "Ctrl+Alt+T" is expected in normal form: Ctrl becomes Control, the modifiers keep their
    // order, and the key is lower case.
    EXPECT_EQ(actions[4].shortcut.modifiers, (Arguments{"Control", "Alt"}));
    EXPECT_EQ(actions[4].shortcut.key, "t");
}

// The files are named a to j in the order of the table, and the scan goes by file name, so report
// i belongs to case i. A new case needs a name that keeps this order.
TEST_F(ActionEntries, OneThatCannotBeAnActionIsSkippedWithAReasonNamingIt) {
    struct Case {
        const char* file;
        const char* text;
        fs::perms mode;
        // Looked for anywhere in the report, so it may be just a part of the full reason.
        const char* reason;
    };
    const Case cases[] = {
        {"a.desktop", "[Desktop Entry]\nType=Application\nName=A\n", fs::perms(0644), "it has no Exec, nor an X-Pallimor-Shortcut"},
        {"b.desktop", "[Desktop Entry]\nType=Application\nExec=true\n", fs::perms(0644), "it has no Name"},
        {"c.desktop", "[Desktop Entry]\nType=Directory\nName=C\n", fs::perms(0644), "Type=Directory is neither Application nor Link"},
        {"d.desktop", "[Desktop Entry]\nType=Link\nName=D\n", fs::perms(0644), "it has no URL to open"},
        {"e.desktop", "[Desktop Entry]\nType=Link\nName=E\nURL=example.org\n", fs::perms(0644), "is not a link"},
        {"f.desktop", "[Desktop Entry]\nName=F\nX-Pallimor-Shortcut=Hyper+T\n", fs::perms(0644), "unknown modifier \"Hyper\""},
        {"g.desktop", "[Desktop Entry]\nType=Application\nName=G\nExec=run \"open\n", fs::perms(0644), "Exec line"},
        {"h.desktop", "this is not a key file\n", fs::perms(0644), "h.desktop"},
        {"i.desktop", "[Something Else]\nName=I\n", fs::perms(0644), "no [Desktop Entry] group"},
        {"j.desktop", "[Desktop Entry]\nType=Application\nName=J\nExec=true\n", fs::perms(0666), "anyone may change the file"},
    };
    for (const auto& c : cases) write(c.file, c.text, c.mode);
    // A folder with an entry's name: it must be reported too, and sorts after the cases, which
    // makes its report the last.
    fs::create_directories(folder() / "k.desktop");

    std::vector<std::string> skipped;
    EXPECT_TRUE(scan(skipped).empty());
    // One report per case and one for the folder k.desktop. Stopping here on a mismatch keeps
    // skipped[i] below in range.
    ASSERT_EQ(skipped.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string prefix = "Skipped the action " + (folder() / cases[i].file).string() + ": ";
        EXPECT_TRUE(skipped[i].starts_with(prefix)) << skipped[i];
        EXPECT_NE(skipped[i].find(cases[i].reason), std::string::npos) << skipped[i];
    }
    EXPECT_EQ(skipped.back(), "Skipped the action " + (folder() / "k.desktop").string() + ": not a regular file");
}

// A command's outcome, from real child processes, with a short time limit.
class Commands : public ::testing::Test {
protected:
    // The command starts in the scratch root, so relative files such as "where" land there. The
    // default limit is far longer than the quick commands need; tests about time pass their own.
    Result<std::string> run(Arguments command, std::chrono::milliseconds limit = 20s) {
        UserAction action{.name = "x", .path = "/x.desktop", .command = std::move(command), .folder = root.path()};
        return runUserCommand(action, limit);
    }
    TempFolder root;
};

TEST_F(Commands, TheOutcomeIsTheExitStatus) {
    struct Case {
        Arguments command;
        const char* message;  // the success's or the error's
        bool ok;
    };
    // The second case prints "first", "  disk full  " and an empty line to stderr. The message
    // takes the last line that is not blank, trimmed: "disk full". With nothing on stderr, the
    // status stands alone.
    const Case cases[] = {
        {{"sh", "-c", "pwd > where"}, "Done", true},
        {{"sh", "-c", "echo first >&2; echo '  disk full  ' >&2; echo >&2; exit 3"}, "Exited with status 3: disk full", false},
        {{"sh", "-c", "exit 1"}, "Exited with status 1", false},
        {{"sh", "-c", "kill -9 $$"}, "Ended by a signal", false},
        {{"/nonexistent/program", "--flag"}, "Cannot start /nonexistent/program: No such file or directory", false},
    };
    for (const auto& c : cases) {
        auto outcome = run(c.command);
        EXPECT_EQ(outcome.ok(), c.ok) << c.message;
        EXPECT_EQ(outcome ? *outcome : outcome.error().message, c.message);
    }
    // The first case had pwd write its folder into a relative file, so both the file's place and
    // its content show where the command ran. The trim removes pwd's newline.
    EXPECT_EQ(trimmed(readFile(root.path() / "where").value_or("")), root.path().string()) << "runs in the action's folder";

    // A long last line is cut between characters, so the message stays text.
    auto chatty = run({"sh", "-c", "printf '%0199dé and more\\n' 0 >&2; exit 2"});
    ASSERT_FALSE(chatty);
    // The line is 199 zeros and then é, which takes bytes 200 and 201 in UTF-8. The é has to go as
    // a whole: a cut between its two bytes would leave invalid text before the ellipsis.
    EXPECT_EQ(chatty.error().message, "Exited with status 2: " + std::string(199, '0') + "…");
}

// In /proc/PID/stat the state letter follows the program name in parentheses, so ") Z" finds a
// zombie. A missing file means there is no such process, which also makes pid 0 count as gone;
// callers check for that first.
bool gone(pid_t pid) {
    // A process that ended but was not reaped yet (its parent was ended too) counts as gone.
    auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    return !stat || stat->find(") Z") != std::string::npos;
}

// The shell starts a sleep, writes both pids and waits. Ending the shell alone would leave the
// sleep running for a minute, so the test follows both processes.
TEST_F(Commands, OneThatHangsIsEndedWithWhatItStarted) {
    const auto pids = root.path() / "pids";
    // A steady clock, because a change of the system time during the run would spoil the measured
    // span.
    auto start = std::chrono::steady_clock::now();
    // It ignores SIGTERM, so only the SIGKILL that follows ends it; its child waits too.
    auto outcome = run({"sh", "-c", "trap '' TERM; sleep 60 & echo $$ $! > " + pids.string() + "; wait"}, 500ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Still running after 500 ms, so it was ended");
    EXPECT_GE(took, 500ms);
    pid_t shell = 0, child = 0;
    std::istringstream(readFile(pids).value_or("")) >> shell >> child;
    // If the file is missing or short, the pids stay 0 and would pass as gone. The child is read
    // second, so a positive value means the shell's pid was read as well.
    ASSERT_GT(child, 0);
    // A killed process may take a moment to disappear, hence the repeated check.
    EXPECT_TRUE(test::eventually([&] { return gone(shell) && gone(child); }));
}

// The shell exits at once with status 0 while its sleep runs on. The sleep's output goes to
// /dev/null, so it does not hold the shell's own output open.
TEST_F(Commands, WhatOneLeavesInTheBackgroundGoesOn) {
    const auto pid = root.path() / "pid";
    auto outcome = run({"sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $! > " + pid.string()}, 5s);
    ASSERT_TRUE(outcome) << outcome.error().message;
    pid_t child = std::stoi(readFile(pid).value_or("0"));
    // Also guards the kill at the end, where pid 0 would signal the test's own process group.
    ASSERT_GT(child, 0);
    // A sleep that had been ended along with the command would be missing or a zombie here. The
    // one that survives is then killed, so it does not outlast the test by half a minute.
    EXPECT_FALSE(gone(child));
    ::kill(child, SIGKILL);
}

}  // namespace
}  // namespace pallimor
