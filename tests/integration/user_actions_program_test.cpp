// The user's own deck actions on the running program: real desktop entries in a scratch
// actions folder ($XDG_DATA_HOME/pallimor/actions), listed and followed without a restart,
// commands run to their exit status (or ended after 10 s), links handed to the default
// application, and a shortcut pressed into a window on Xvfb that records the keys it gets.
#include "core/files.h"
#include "desktop_entries.h"
#include "eventually.h"
#include "running_program.h"
#include "session_bus.h"
#include "x_key_window.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QColor>
#include <QImage>

#include <csignal>
#include <fstream>
#include <sstream>

namespace pallimor::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Fixture for a program that is started on a scratch folder. A test writes its entries with
// entry(), calls start(), then talks to the program over HTTP through launch(), get(), listed()
// and outcomeFor(). Those four dereference `program` unchecked, so start() must come before them.
class UserActions : public ::testing::Test {
protected:
    fs::path actions() const { return root.path() / "data" / "pallimor" / "actions"; }
    // An entry in the actions folder, written whole: a watcher never reads half of one.
    fs::path entry(const std::string& file, const std::string& text) {
        fs::create_directories(actions());
        // The group header is put in front here, so callers pass only the keys below it. Writing
        // to a file name already in use replaces that entry.
        EXPECT_FALSE(writeFileAtomically(actions() / file, "[Desktop Entry]\n" + text));
        return actions() / file;
    }
    void start(std::map<std::string, std::string> environment = {}) {
        // merge() keeps a key that is already there, so the caller's values win over these
        // defaults: the shortcut test's DISPLAY stays and the empty one is dropped.
        environment.merge(std::map<std::string, std::string>{
            {"XDG_DATA_HOME", (root.path() / "data").string()},
            {"XDG_DATA_DIRS", (root.path() / "share").string()},  // no applications
            {"XDG_CONFIG_HOME", (root.path() / "config").string()},
            {"PULSE_SERVER", "unix:" + (root.path() / "no-sound").string()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}});
        program.emplace(std::vector<std::string>{}, fs::path{}, environment);
        // The code already opens the query string, so a further parameter is joined with "&", as
        // the icon request does with "&path=".
        k = "?k=" + program->accessCode();
    }
    HTTPReply launch(const fs::path& path) { return httpPost(program->port(), "/launch" + k, "path=" + path.string()); }
    // With exceptions turned off, a body that is not JSON parses to a discarded value instead of
    // throwing from the parser.
    Json get(const std::string& route) { return Json::parse(httpGet(program->port(), route + k).body, nullptr, false); }
    // The user's actions listed, {name: path}, in the order listed.
    std::vector<std::pair<std::string, std::string>> listed() {
        std::vector<std::pair<std::string, std::string>> out;
        // Kept in a named variable because the loop walks a part of it; a temporary would be
        // destroyed before the first record was read.
        const Json launcher = get("/launcher");
        for (const auto& record : launcher["all"]) {
            EXPECT_EQ(record.size(), 2u) << record.dump();  // exactly "name" and "path", as an app's
            std::string path = record["path"];
            if (path.starts_with(actions().string())) out.emplace_back(record["name"], path);
        }
        return out;
    }
    // The newest outcome for `path` once there is one.
    Json outcomeFor(const fs::path& path, std::chrono::milliseconds wait = 20s) {
        // Stays null if the wait runs out, and then the caller's check of "ok" or "message" fails
        // on a null value.
        Json found;
        eventually([&] {
            // The first match is taken, so the newest outcome has to be listed first. One left
            // from an earlier launch of the same path would also match at once, which is why no
            // test here launches an action twice and waits for the second outcome.
            for (const auto& outcome : get("/outcomes"))
                if (outcome["path"] == path.string()) return !(found = outcome).is_null();
            return false;
        }, wait);
        return found;
    }
    size_t count(const std::string& text, const std::string& part) {
        size_t n = 0;
        // The search resumes one character further on, so overlapping matches count separately:
        // "aa" is found twice in "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    // Declared before `program` and so destroyed after it: the scratch folder outlasts the program
    // that uses it.
    TempFolder root;
    // Empty until start(), so that a test can lay out entries, scripts and handlers before the
    // program first looks at them.
    std::optional<RunningProgram> program;
    std::string k;
};

TEST_F(UserActions, AreListedFollowedAndDrawnAndBrokenOnesAreSaidOnce) {
    // One solid colour, so that a single pixel from the middle identifies the icon at whatever
    // size it is drawn.
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const auto picture = root.path() / "red.png";
    ASSERT_TRUE(red.save(QString::fromStdString(picture.string()), "PNG"));
    auto backup = entry("backup.desktop", "Type=Application\nName=Backup\nExec=true\n");
    auto docs = entry("docs.desktop", "Type=Link\nName=docs\nURL=https://example.org/\n");
    auto quiet = entry("quiet.desktop", "Type=Application\nName=Quiet\nExec=true\nNoDisplay=true\nIcon=" + picture.string() + "\n");
    auto broken = entry("broken.desktop", "Type=Application\nName=Broken\n");
    // Hidden=true takes an entry out altogether, while NoDisplay=true does not: the list below has
    // Quiet but not Gone.
    entry("gone.desktop", "Type=Application\nName=Gone\nExec=true\nHidden=true\n");
    start();

    using Listed = std::vector<std::pair<std::string, std::string>>;
    // In plain byte order "Quiet" would come before "docs", since capitals sort ahead of small
    // letters.
    EXPECT_EQ(listed(), (Listed{{"Backup", backup}, {"docs", docs}, {"Quiet", quiet}}));  // by name, case ignored
    auto kinds = get("/actions");
    for (const auto& path : {backup, docs, quiet}) EXPECT_EQ(kinds[path.string()], (Json{{"kind", "user"}, {"state", nullptr}}));
    const std::string skipped = "Skipped the action " + broken.string() + ": it has no Exec, nor an X-Pallimor-Shortcut";
    EXPECT_NE(program->output(skipped).find(skipped), std::string::npos);
    EXPECT_EQ(launch(broken).status, 404);

    // The entry's own icon, though it is hidden from menus.
    auto icon = httpGet(program->port(), "/icon" + k + "&path=" + quiet.string());
    ASSERT_EQ(icon.status, 200);
    QImage drawn = QImage::fromData(reinterpret_cast<const uchar*>(icon.body.data()), static_cast<int>(icon.body.size()), "PNG");
    ASSERT_FALSE(drawn.isNull());
    EXPECT_EQ(QColor(drawn.pixel(drawn.width() / 2, drawn.height() / 2)), QColor(Qt::red));

    // Added, changed and removed on the computer: the list follows without a restart.
    auto fresh = entry("fresh.desktop", "Type=Application\nName=Fresh\nExec=true\n");
    // The same file under a new name: the path identifies an action, so the record keeps its path
    // and only its name changes.
    entry("backup.desktop", "Type=Application\nName=Backup now\nExec=true\n");
    fs::remove(docs);
    EXPECT_TRUE(eventually([&] { return listed() == Listed{{"Backup now", backup}, {"Fresh", fresh}, {"Quiet", quiet}}; }))
        << get("/launcher").dump();
    auto refused = launch(docs);
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body, "unknown app");
    // The broken entry was not said again at each change; once mended, it is listed.
    EXPECT_EQ(count(program->output(), skipped), 1u);
    entry("broken.desktop", "Type=Application\nName=Broken\nExec=true\n");
    EXPECT_TRUE(eventually([&] {
        return listed() == Listed{{"Backup now", backup}, {"Broken", broken}, {"Fresh", fresh}, {"Quiet", quiet}};
    }));
}

// A default application for pallimortest: links that writes down what it was asked to open.
void fakeLinkHandler(const fs::path& root) {
    const fs::path script = writeScript(root / "bin" / "handler", "printf '%s\\n' \"$1\" >> \"" + (root / "opened").string() + "\"\n");
    // The entry and mimeapps.list lie in the folders that start() passes as XDG_DATA_HOME and
    // XDG_CONFIG_HOME, so `root` must be the fixture's own.
    writeDesktopEntry(root / "data" / "applications", "test-handler.desktop", "Test handler",
                      "MimeType=x-scheme-handler/pallimortest;\nNoDisplay=true\n", script.string() + " %u");
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/pallimortest=test-handler.desktop\n";
}

TEST_F(UserActions, CommandsAndLinksReportWhatBecameOfThem) {
    const auto work = root.path() / "work";
    fs::create_directories(work);
    auto record = writeScript(root.path() / "bin" / "record", "printf '%s\\n' \"$PWD\" \"$@\" > \"" + (root.path() / "ran").string() + "\"\n");
    // The script writes its working folder and then one argument per line. Path sets the folder,
    // %f vanishes as no file is given, %k becomes the entry's own path, and the quoted words stay
    // one argument. An empty argument left by %f would show as a blank line.
    auto runs = entry("runs.desktop", "Type=Application\nName=Runs\nExec=" + record.string() + " %f %k \"two words\"\nPath=" + work.string() + "\n");
    auto fails = entry("fails.desktop", "Type=Application\nName=Fails\nExec=sh -c 'echo disk full >&2; exit 3'\n");
    auto missing = entry("missing.desktop", "Type=Application\nName=Missing\nExec=/nonexistent/program\n");
    auto opens = entry("opens.desktop", "Type=Link\nName=Opens\nURL=pallimortest://hello\n");
    auto nowhere = entry("nowhere.desktop", "Type=Link\nName=Nowhere\nURL=nohandlerhere://x\n");
    fakeLinkHandler(root.path());
    start();

    EXPECT_EQ(launch(runs).body, "ok");
    auto ran = outcomeFor(runs);
    EXPECT_EQ(ran["ok"], true) << ran.dump();
    EXPECT_EQ(ran["message"], "Done");
    EXPECT_EQ(readFile(root.path() / "ran").value_or(""), work.string() + "\n" + runs.string() + "\ntwo words\n");

    launch(fails);
    auto failed = outcomeFor(fails);
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["message"], "Exited with status 3: disk full");
    launch(missing);
    auto notStarted = outcomeFor(missing);
    EXPECT_EQ(notStarted["ok"], false);
    EXPECT_EQ(notStarted["message"], "Cannot start /nonexistent/program: No such file or directory");

    launch(opens);
    auto opened = outcomeFor(opens);
    EXPECT_EQ(opened["ok"], true) << opened.dump();
    // The outcome may arrive before the handler has written its line, hence the wait. The handler
    // appends, so an exact match also shows that the link was opened once.
    EXPECT_TRUE(eventually([&] { return readFile(root.path() / "opened").value_or("") == "pallimortest://hello\n"; }));
    launch(nowhere);
    auto unopened = outcomeFor(nowhere);
    EXPECT_EQ(unopened["ok"], false);
    EXPECT_NE(unopened["message"].get<std::string>().find("nohandlerhere://x"), std::string::npos) << unopened.dump();
}

bool gone(pid_t pid) {
    // Ended but not reaped yet (its parent was ended too) counts as gone.
    auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The state follows the bracketed program name, as in "123 (sleep) Z 1"; Z is a zombie. No
    // file means that the process has been reaped.
    return !stat || stat->find(") Z") != std::string::npos;
}

TEST_F(UserActions, ACommandThatHangsIsEndedAfterTenSeconds) {
    const auto pids = root.path() / "pids";
    // The shell leaves a child in the background and records both process ids, so the test can
    // tell whether the child was ended along with the shell.
    auto hangs = entry("hangs.desktop", "Type=Application\nName=Hangs\nExec=sh -c 'sleep 60 & echo $$ $! > " + pids.string() + "; wait'\n");
    auto quick = entry("quick.desktop", "Type=Application\nName=Quick\nExec=true\n");
    auto link = entry("link.desktop", "Type=Link\nName=Link\nURL=pallimortest://during\n");
    fakeLinkHandler(root.path());
    start();

    const auto tapped = std::time(nullptr);
    launch(hangs);
    // The file appears once the shell is running, so the link below is launched while the command
    // really is hanging.
    ASSERT_TRUE(eventually([&] { return fs::exists(pids); }));
    // Keys of other kinds are not held up by it.
    launch(link);
    // 8 s is less than the command's limit of 10 s, so an outcome within it cannot have waited for
    // the command to be ended.
    EXPECT_EQ(outcomeFor(link, 8s)["ok"], true);
    EXPECT_EQ(get("/outcomes").dump().find(hangs.string()), std::string::npos) << "reported before its time";
    // Another command waits its turn: commands run one at a time.
    launch(quick);

    auto ended = outcomeFor(hangs, 30s);
    EXPECT_EQ(ended["ok"], false) << ended.dump();
    EXPECT_EQ(ended["message"], "Still running after 10 s, so it was ended");
    // 9 rather than 10 leaves a second of slack, as the times are compared in whole seconds.
    EXPECT_GE(ended["at"].get<std::int64_t>() - tapped, 9);
    // Zero marks an id that could not be read; the check below then fails instead of asking about
    // a process 0.
    pid_t shell = 0, child = 0;
    std::istringstream(readFile(pids).value_or("")) >> shell >> child;
    EXPECT_TRUE(eventually([&] { return shell > 0 && child > 0 && gone(shell) && gone(child); }));
    EXPECT_EQ(outcomeFor(quick)["ok"], true);
}

TEST_F(UserActions, AShortcutIsPressedIntoTheFocusedWindow) {
    KeyWindow window;
    auto terminal = entry("terminal.desktop", "Type=Application\nName=Terminal\nX-Pallimor-Shortcut=Ctrl+Alt+T\n");
    start({{"DISPLAY", window.display()}});
    launch(terminal);
    auto pressed = outcomeFor(terminal);
    EXPECT_EQ(pressed["ok"], true) << pressed.dump();
    // The modifiers go down first, in the order written. The last key is a small "t" although the
    // entry says "T", because Shift is not part of the shortcut.
    const std::vector<std::string> expected{"Control_L", "Alt_L", "t"};
    EXPECT_TRUE(eventually([&] { return window.keys() == expected; })) << window.text();
}

}  // namespace
}  // namespace pallimor::test
