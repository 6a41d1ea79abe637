// The launcher's routes on the real program, with fixture desktop entries found through
// XDG_DATA_DIRS and XDG_DATA_HOME.
#include "desktop_entries.h"
#include "eventually.h"
#include "running_program.h"

#include <gtest/gtest.h>

#include <sys/select.h>
#include <nlohmann/json.hpp>

#include <QImage>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace pallimor::test {
namespace {

namespace fs = std::filesystem;

// Starts the real program on desktop entries written to temporary folders and drives its launcher
// over HTTP: listing, saving the grid, launching and icons. The fixture has to write the entries
// before the program starts and passes their folders in its environment; requests then carry the
// access code kept in `k`. A launched script reports back through a marker file, and /proc tells
// what became of its process. Changes in the folders are awaited by asking the list again. The
// tests without the fixture start a program of their own because they need a different environment
// or home.
std::string formEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // The loop variable is unsigned because std::isalnum is undefined for negative values and
        // the shifts below index a table. Everything outside this set is escaped, so a "&" or "+"
        // in a path cannot be taken for form syntax. A line break, 0x0A, becomes hex[0] and
        // hex[10], "%0A".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The few fields of /proc/<pid>/stat that show whether a process has ended, whose child it is and
// which session it belongs to.
struct ProcessStat {
    char state = '?';
    pid_t parent = 0;
    pid_t session = 0;
};

// Returns nothing once the process is gone: the file cannot be opened, the text stays empty and no
// ")" is found.
std::optional<ProcessStat> statOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text(std::istreambuf_iterator<char>(in), {});
    // The second field is the program's name in parentheses and may itself hold spaces or a ")",
    // so counting starts after the last one. From "12 (a) b) S 1 12 12" the rest is "S 1 12 12".
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    ProcessStat stat;
    pid_t group;
    // The process group stands between parent and session and is read just to get past it.
    rest >> stat.state >> stat.parent >> group >> stat.session;
    return stat;
}

// Each test gets its own folders and its own running program. `known` lies where the program looks
// for entries, `unknown` outside of it, and both would run the same script with different marker
// files.
class AppRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        // The launched script writes its process and session ids and its soft limit on
        // open files, then renames the file into place so the test never reads half of it.
        writeScript(root.path() / "bin" / "launched.sh",
                    "read -r _ _ _ _ _ sid _ < /proc/$$/stat\n"
                    "echo \"$$ $sid $(ulimit -Sn)\" > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
        known = writeDesktopEntry(system, "marker.desktop", "Marker", "",
                                  (root.path() / "bin" / "launched.sh").string() + " " + marker.string());
        writeDesktopEntry(userEntries, "mine.desktop", "Mine");
        // A complete, launchable entry in a folder the program is not told about. If it were
        // started by mistake, otherMarker would appear.
        unknown = writeDesktopEntry(root.path() / "elsewhere", "other.desktop", "Other", "",
                                    (root.path() / "bin" / "launched.sh").string() + " " + otherMarker.string());
        // The script writes its marker here and does not create the folder itself.
        fs::create_directories(root.path() / "out");
        // The program is an optional so that it can start at this point, after the entries exist,
        // and not together with the fixture's members. The environment names the parents of the
        // two "applications" folders.
        program.emplace(std::vector<std::string>{}, fs::path{},
                        std::map<std::string, std::string>{{"XDG_DATA_DIRS", (root.path() / "share").string()},
                                                           {"XDG_DATA_HOME", (root.path() / "user").string()}});
        k = "?k=" + program->accessCode();
    }

    HTTPReply launch(const std::string& path) { return httpPost(program->port(), "/launch" + k, "path=" + formEncode(path)); }

    TempFolder root;
    fs::path system = root.path() / "share" / "applications";
    fs::path userEntries = root.path() / "user" / "applications";
    fs::path marker = root.path() / "out" / "launched", otherMarker = root.path() / "out" / "other";
    fs::path known, unknown;
    std::optional<RunningProgram> program;
    std::string k;
};

TEST_F(AppRoutes, LauncherListsTheCatalogueAndSavesTheGrid) {
    const auto port = program->port();
    auto first = httpGet(port, "/launcher" + k);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.headers["content-type"], "application/json");
    auto body = nlohmann::json::parse(first.body);
    EXPECT_TRUE(body["selected"].is_null());
    // The apps first; the deck's actions (paths that are not files) follow them.
    auto apps = nlohmann::json::array();
    for (const auto& record : body["all"])
        if (!record["path"].get<std::string>().starts_with("pallimor:")) apps.push_back(record);
    // Compares the whole array, so the order of the two apps and the absence of further fields are
    // checked too.
    EXPECT_EQ(apps, nlohmann::json::parse(R"([{"name": "Marker", "path": ")" + known.string() +
                                          R"("}, {"name": "Mine", "path": ")" +
                                          (userEntries / "mine.desktop").string() + R"("}])"));
    // The filtered list above would hide an action placed between the apps; these two lines show
    // that the apps really come first.
    EXPECT_EQ(body["all"][0], apps[0]);
    EXPECT_EQ(body["all"][1], apps[1]);

    // Three lines with an empty one between two of them, and an unknown path.
    auto saved = httpPost(port, "/launcher" + k,
                          "paths=" + formEncode(known.string() + "\n\n" + unknown.string() + "\n" + known.string() + "\n"));
    ASSERT_EQ(saved.status, 200) << saved.body;
    // Four lines were sent: known, empty, unknown, known. The empty and the unknown one are
    // dropped and the repeated one is kept, hence 2.
    EXPECT_EQ(saved.body, R"({"saved":2})");
    auto stored = program->home() / ".pallimor" / "launcher.json";
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(stored)), nlohmann::json::array({known.string(), known.string()}));
    EXPECT_EQ(nlohmann::json::parse(httpGet(port, "/launcher" + k).body)["selected"], nlohmann::json::array({known.string(), known.string()}));

    // Valid JSON of the wrong shape, an object where a list belongs. It is read like a grid that
    // was never saved, and the route still answers.
    std::ofstream(stored) << R"({"selected": ["x"]})";
    EXPECT_TRUE(nlohmann::json::parse(httpGet(port, "/launcher" + k).body)["selected"].is_null());
}

TEST_F(AppRoutes, LaunchStartsAKnownAppDetachedAndReaped) {
    // An unknown path is refused before anything starts; so is a known one with a "/" added.
    for (const auto& path : {unknown.string(), known.string() + "/", std::string()}) {
        auto refused = launch(path);
        EXPECT_EQ(refused.status, 404);
        EXPECT_EQ(refused.body, "unknown app");
    }

    auto reply = launch(known.string());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "ok");
    // The script moves the file into place whole.
    ASSERT_TRUE(eventually([&] { return fs::exists(marker); })) << program->output();
    pid_t launched = 0, session = 0;
    long openFiles = 0;
    // The three numbers come in the order the script echoes them: its process id, its session id
    // and its soft limit on open files.
    std::ifstream(marker) >> launched >> session >> openFiles;
    ASSERT_GT(launched, 0);
    // The service's raised limit stays with the service: programs using select() need the usual one.
    EXPECT_GT(openFiles, 0);
    EXPECT_LE(openFiles, FD_SETSIZE);

    // Its own session: the Ctrl-C that ends the service does not reach it.
    auto service = statOf(program->pid());
    ASSERT_TRUE(service);
    EXPECT_NE(session, service->session);
    // A process whose session id equals its own process id leads that session, so the app was
    // given a new one and did not just land in some other.
    EXPECT_EQ(session, launched);

    // Once it has ended it must not linger as the service's zombie.
    EXPECT_TRUE(eventually([&] {
        // Both outcomes end the wait: the process is gone, or it has ended and is waiting for its
        // parent to collect it.
        auto left = statOf(launched);
        return !left || left->state == 'Z';
    }));
    // A zombie may still be seen for a moment under another parent that has yet to collect it. It
    // is a failure just when the service itself is that parent.
    if (auto left = statOf(launched)) EXPECT_FALSE(left->state == 'Z' && left->parent == program->pid());

    EXPECT_FALSE(fs::exists(otherMarker)) << "an unknown app was launched";
    EXPECT_EQ(program->output().find("Launch failed"), std::string::npos);
}

// Asks GET /launcher until `holds` is true of its "all" list or the deadline passes.
bool launcherListEventually(const RunningProgram& program, const std::function<bool(const nlohmann::json&)>& holds) {
    // Sends a new request on each try, since the program notices changes in the folders in its own
    // time.
    return eventually([&] {
        return holds(nlohmann::json::parse(httpGet(program.port(), "/launcher?k=" + program.accessCode()).body)["all"]);
    });
}

bool lists(const nlohmann::json& all, const fs::path& entry) {
    return std::any_of(all.begin(), all.end(), [&](const nlohmann::json& app) { return app["path"] == entry.string(); });
}

TEST_F(AppRoutes, CatalogueFollowsTheFoldersWithoutRestart) {
    // Written while the program is already running, so it can only show up if the folder is looked
    // at again.
    auto added = writeDesktopEntry(userEntries, "added.desktop", "Added");
    ASSERT_TRUE(launcherListEventually(*program, [&](const nlohmann::json& all) { return lists(all, added); }))
        << "a new entry never showed";
    auto icon = httpGet(program->port(), "/icon" + k + "&path=" + formEncode(added.string()));
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.headers["content-type"], "image/png");

    // Removed: refused at once, however soon the catalogue hears of it, and no longer listed.
    fs::remove(known);
    // Sent straight after the removal, without waiting for the list to change: the launch must not
    // rely on a catalogue that may still hold the entry.
    auto refused = launch(known.string());
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body, "unknown app");
    EXPECT_TRUE(launcherListEventually(*program, [&](const nlohmann::json& all) { return !lists(all, known); }));
    EXPECT_EQ(httpGet(program->port(), "/icon" + k + "&path=" + formEncode(known.string())).status, 404);
    EXPECT_FALSE(fs::exists(marker)) << "a removed app was launched";
}

TEST(AppLaunch, FailureIsPrinted) {
    // A terminal application where no terminal can be found: the program sees only a
    // PATH with nothing in it.
    TempFolder root;
    fs::create_directories(root.path() / "empty");
    auto entry = writeDesktopEntry(root.path() / "share" / "applications", "console.desktop", "Console", "Terminal=true\n",
                                   "/bin/true");
    // Just the started program gets the empty PATH. The entry's command is the absolute /bin/true,
    // so what cannot be found is the terminal and not the command.
    RunningProgram program({}, {}, {{"XDG_DATA_DIRS", (root.path() / "share").string()}, {"PATH", (root.path() / "empty").string()}});
    auto reply = httpPost(program.port(), "/launch?k=" + program.accessCode(), "path=" + formEncode(entry.string()));
    // The request itself succeeds; the failure is told in the program's output, which is read
    // next.
    EXPECT_EQ(reply.status, 200);
    const std::string line = "Launch failed for " + entry.string() + ": ";
    std::string out = program.output(line);
    EXPECT_NE(out.find(line), std::string::npos) << out;
}

TEST(AppStart, AFIFONamedLikeAnEntryBlocksNothing) {
    TempFolder root;
    auto folder = root.path() / "share" / "applications";
    writeDesktopEntry(folder, "real.desktop", "Real", "", "/bin/true");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. A program that read it like an ordinary entry would hang.
    ASSERT_EQ(mkfifo((folder / "zz.desktop").c_str(), 0600), 0);
    RunningProgram program({}, {}, {{"XDG_DATA_DIRS", (root.path() / "share").string()}});
    auto k = "?k=" + program.accessCode();
    auto reply = httpGet(program.port(), "/launcher" + k);
    ASSERT_EQ(reply.status, 200);
    // The applications, without the deck's actions that follow them.
    const auto listed = nlohmann::json::parse(reply.body);
    std::vector<nlohmann::json> apps;
    for (const auto& item : listed["all"])
        if (!item["path"].get<std::string>().starts_with("pallimor:")) apps.push_back(item);
    ASSERT_EQ(apps.size(), 1u) << reply.body;
    EXPECT_EQ(apps[0]["name"], "Real");
    // The FIFO lies in the right folder with the right ending and must still be unknown to the
    // launch route. The request after it shows that the program goes on answering.
    EXPECT_EQ(httpPost(program.port(), "/launch" + k, "path=" + formEncode((folder / "zz.desktop").string())).status, 404);
    EXPECT_EQ(httpGet(program.port(), "/info" + k).status, 200);
}

TEST(AppStart, AGridSaveThatAKillCutShortLeavesNoTemporary) {
    TempFolder home;
    auto config = home.path() / ".pallimor";
    fs::create_directories(config);
    std::ofstream(config / ".launcher.json.k1Ll3d") << "[\"half";
    // Dates the leftover two hours back. What is pinned here is the removal of an old temporary; a
    // recent one is not covered.
    fs::last_write_time(config / ".launcher.json.k1Ll3d", fs::file_time_type::clock::now() - std::chrono::hours(2));
    RunningProgram program({}, home.path());
    // Checked without waiting, so the clean-up has to be done by the time the program counts as
    // started.
    EXPECT_FALSE(fs::exists(config / ".launcher.json.k1Ll3d"));
    // The test did not create this file, so its presence shows that the program really used this
    // folder.
    EXPECT_TRUE(fs::exists(config / "token"));
}

TEST_F(AppRoutes, IconIsA114PixelPNGOfAKnownApp) {
    auto reply = httpGet(program->port(), "/icon" + k + "&path=" + formEncode(known.string()));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], "image/png");
    QImage image = QImage::fromData(reinterpret_cast<const uchar*>(reply.body.data()), static_cast<int>(reply.body.size()), "PNG");
    EXPECT_EQ(image.size(), QSize(114, 114));
    // Asking again must give the same bytes, whether the icon is drawn anew or kept.
    EXPECT_EQ(httpGet(program->port(), "/icon" + k + "&path=" + formEncode(known.string())).body, reply.body);

    auto refused = httpGet(program->port(), "/icon" + k + "&path=" + formEncode(unknown.string()));
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body, "unknown app");
}

TEST_F(AppRoutes, IconSizeAskedForIsDrawnSnappedAndBounded) {
    auto icon = [&](const std::string& size) {
        return httpGet(program->port(), "/icon" + k + "&path=" + formEncode(known.string()) + "&size=" + size);
    };
    // Reads the width from the decoded image, so the check covers what was really drawn.
    auto edge = [](const std::string& png) {
        return QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG").width();
    };
    struct Case {
        const char* size;
        int edge;
    };
    // Sizes are snapped and kept within bounds: 200 goes up to 256 and 64 stays, while 2 is raised
    // to 32 and 4096 lowered to 512. A number out of range is therefore not an error.
    for (const Case& c : {Case{"200", 256}, Case{"64", 64}, Case{"2", 32}, Case{"4096", 512}}) {
        SCOPED_TRACE(c.size);
        auto reply = icon(c.size);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.headers["content-type"], "image/png");
        EXPECT_EQ(edge(reply.body), c.edge);
    }
    // An empty size is no size: the answer of old.
    EXPECT_EQ(edge(icon("").body), 114);
    // Text that is no number is refused with 400, unlike a number that is merely too small or too
    // large.
    auto bad = icon("big");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "bad size");
}

}  // namespace
}  // namespace pallimor::test
