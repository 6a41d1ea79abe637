// The app catalogue's rules on fixture folders, its watch on them, and the saved grid.
#include "desktop_entries.h"
#include "features/apps/catalogue.h"
#include "features/apps/saved_grid.h"
#include "features/apps/watched_catalogue.h"
#include "platform/linux/folder_monitor.h"
#include "platform/app_folders.h"
#include "running_program.h"

#include "platform/linux/desktop_entry.h"

#include "eventually.h"
#include "shared_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <future>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace pallimor {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::writeDesktopEntry;

// Keeps the order of the list, so comparing the result checks the sorting as well as which apps
// are there.
std::vector<std::string> names(const std::vector<AppRecord>& apps) {
    std::vector<std::string> out;
    for (const auto& app : apps) out.push_back(app.name);
    return out;
}

// A file that cannot be opened reads as an empty text, which the JSON parse in the save test then
// rejects by throwing.
std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two bundle folders, a system entry folder, the home bundle folder and the home entry
// folder, in the order the real catalogue uses.
struct Fixture {
    // Members are initialised in the order they are declared, and the paths below are built from
    // this one, so it has to stay first.
    TempFolder root;
    // These are path values and nothing on disk yet: a folder appears when a test puts something
    // in it, which lets a test leave one missing. Utilities lies inside Applications, so it is
    // both a folder to scan and an entry that the scan of Applications has to pass over.
    fs::path apps = root.path() / "Applications", utilities = apps / "Utilities";
    fs::path system = root.path() / "share" / "applications";
    fs::path homeApps = root.path() / "home" / "Applications";
    fs::path homeEntries = root.path() / "home" / ".local" / "share" / "applications";

    // The bundle folders' and the desktop-entry folders' readers, interleaved.
    AppFolders folders() const {
        // The order decides which app keeps a name that occurs twice: the earlier folder wins.
        // Moving a line here changes the expected paths in FirstFolderWinsAName.
        return appFolders({{apps, EntryKind::bundle},
                           {utilities, EntryKind::bundle},
                           {system, EntryKind::desktopEntry},
                           {homeApps, EntryKind::bundle},
                           {homeEntries, EntryKind::desktopEntry}});
    }
    // Scans afresh on every call, so a test must have written its files before it calls this; a
    // catalogue taken earlier does not show them.
    Catalogue catalogue() const { return Catalogue::scan(folders()); }
    // An empty folder with the right suffix is enough to count as a bundle here. Parents are
    // created too, so the name may hold a slash, as in "Deep/Inner.app".
    static void bundle(const fs::path& folder, const std::string& name) { fs::create_directories(folder / name); }
};

TEST(AppCatalogue, FirstFolderWinsAName) {
    Fixture f;
    Fixture::bundle(f.apps, "Foo.app");
    Fixture::bundle(f.homeApps, "Foo.app");
    Fixture::bundle(f.utilities, "Bar.app");
    // The clash also holds across kinds: the bundle's name is its folder name without ".app", the
    // entry's is its Name line. Both are "Bar", and Utilities comes before the system entries, so
    // the bundle stays.
    writeDesktopEntry(f.system, "bar.desktop", "Bar");
    writeDesktopEntry(f.system, "editor.desktop", "Editor");
    // The file name differs from editor.desktop but the name shown is the same, and it is the
    // shown name that counts as the duplicate.
    writeDesktopEntry(f.homeEntries, "my-editor.desktop", "Editor");
    writeDesktopEntry(f.homeEntries, "mine.desktop", "Mine");

    auto apps = f.catalogue();
    auto list = apps.apps();
    // An ASSERT, because the lines below index four elements and would read past the end of a
    // shorter list.
    ASSERT_EQ(names(list), (std::vector<std::string>{"Bar", "Editor", "Foo", "Mine"}));
    EXPECT_EQ(list[0].path, (f.utilities / "Bar.app").string());
    EXPECT_EQ(list[1].path, (f.system / "editor.desktop").string());
    EXPECT_EQ(list[2].path, (f.apps / "Foo.app").string());
    EXPECT_EQ(list[3].path, (f.homeEntries / "mine.desktop").string());

    // The shadowed copies are not launchable.
    EXPECT_FALSE(apps.isKnown((f.homeApps / "Foo.app").string()));
    EXPECT_FALSE(apps.isKnown((f.homeEntries / "my-editor.desktop").string()));
    EXPECT_TRUE(apps.isKnown((f.homeEntries / "mine.desktop").string()));
}

// A plain byte comparison would put "Gamma" before "alpha" and "beta", since capitals come first
// there. "Alpha" and "alpha" compare equal for sorting yet are two names for the duplicate rule,
// so neither hides the other.
TEST(AppCatalogue, SortsIgnoringCaseAndKeepsDiscoveryOrderForEqualNames) {
    Fixture f;
    Fixture::bundle(f.apps, "zeta.app");
    Fixture::bundle(f.apps, "beta.app");
    Fixture::bundle(f.utilities, "Alpha.app");
    Fixture::bundle(f.homeApps, "alpha.app");  // a different name that sorts equal: found later, stays later
    writeDesktopEntry(f.system, "gamma.desktop", "Gamma");
    EXPECT_EQ(names(f.catalogue().apps()), (std::vector<std::string>{"Alpha", "alpha", "beta", "Gamma", "zeta"}));
}

TEST(AppCatalogue, SkipsWhatIsNotAnApplicationToShow) {
    Fixture f;
    Fixture::bundle(f.apps, "Shown.app");
    // The suffix is matched with its case, so ".APP" does not count; the same holds for
    // "upper.DESKTOP" below.
    Fixture::bundle(f.apps, "Loud.APP");
    Fixture::bundle(f.apps, "Plain");
    // Nothing is left as a name once the suffix is taken off.
    Fixture::bundle(f.apps, ".app");
    Fixture::bundle(f.apps, "Deep/Inner.app");  // one level only
    writeDesktopEntry(f.system, "shown.desktop", "Entry");
    writeDesktopEntry(f.system, "upper.DESKTOP", "Wrong suffix");
    writeDesktopEntry(f.system, "entry.txt", "Not an entry");
    writeDesktopEntry(f.system, "hidden.desktop", "Hidden", "Hidden=true\n");
    writeDesktopEntry(f.system, "nodisplay.desktop", "No display", "NoDisplay=true\n");
    // Names a desktop that does not exist, so the result is the same whatever desktop the tests
    // run under.
    writeDesktopEntry(f.system, "elsewhere.desktop", "Elsewhere", "OnlyShowIn=NoSuchDesktop;\n");
    // The last argument replaces the program the entry starts; an entry whose program is not there
    // is left out of the list.
    writeDesktopEntry(f.system, "missing.desktop", "Missing program", "", "/no/such/program");
    writeDesktopEntry(f.system, "nested/inner.desktop", "Nested");
    // An output stream creates no folders, so the parent must exist before the two files below are
    // written by hand.
    fs::create_directories(f.system);
    std::ofstream(f.system / "link.desktop") << "[Desktop Entry]\nType=Link\nName=Link\nURL=http://localhost/\n";
    // An entry that cannot be parsed is skipped by itself: "Entry" from the same folder is still
    // expected below.
    std::ofstream(f.system / "broken.desktop") << "not a key file\n";

    EXPECT_EQ(names(f.catalogue().apps()), (std::vector<std::string>{"Entry", "Shown"}));
}

TEST(AppCatalogue, OnlyRegularFilesAreRead) {
    Fixture f;
    writeDesktopEntry(f.system, "real.desktop", "Real");
    ASSERT_EQ(mkfifo((f.system / "zz.desktop").c_str(), 0600), 0);  // opening it would wait for a writer
    // A folder can carry the entry suffix too, and the scan has to pass over it as it does over
    // the pipe.
    fs::create_directories(f.system / "folder.desktop");
    // Runs on a thread of its own, so that a scan stuck in opening the pipe shows up as a timeout
    // here and does not hang the whole test run.
    auto scan = std::async(std::launch::async, [&] { return f.catalogue(); });
    if (scan.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Release the stuck reader so the test can end, then fail.
        int writer = open((f.system / "zz.desktop").c_str(), O_WRONLY | O_NONBLOCK);
        // Opening the write end lets the reader's open return, and closing it gives the reader end
        // of file. Without this, the future made by std::async would wait in its destructor for a
        // scan that cannot finish. O_NONBLOCK makes the open fail when there is no reader, where
        // it would otherwise block in turn.
        if (writer >= 0) close(writer);
        FAIL() << "the scan blocked on a FIFO";
    }
    EXPECT_EQ(names(scan.get().apps()), std::vector<std::string>{"Real"});
    // Launching takes a path directly, without the catalogue, so it needs its own refusal of
    // anything but a regular file.
    EXPECT_FALSE(launchDesktopEntry(f.system / "zz.desktop"));
}

TEST(AppCatalogue, MissingHomeFoldersChangeNothingElse) {
    Fixture f;
    Fixture::bundle(f.apps, "Foo.app");
    writeDesktopEntry(f.system, "bar.desktop", "Bar");
    // Guards the premise: if the fixture began to create the home folders, the test would still
    // pass but show nothing.
    ASSERT_FALSE(fs::exists(f.homeApps));
    ASSERT_FALSE(fs::exists(f.homeEntries));
    EXPECT_EQ(names(f.catalogue().apps()), (std::vector<std::string>{"Bar", "Foo"}));
}

TEST(AppCatalogue, KnownMeansExactlyAListedPath) {
    Fixture f;
    Fixture::bundle(f.apps, "Foo.app");
    auto entry = writeDesktopEntry(f.system, "bar.desktop", "Bar");
    // The link leads to the listed bundle, but its own path is not listed. Known is a matter of
    // the path's text, not of the file it reaches.
    fs::create_directory_symlink(f.apps / "Foo.app", f.root.path() / "link.app");
    auto apps = f.catalogue();
    const std::string foo = (f.apps / "Foo.app").string();
    EXPECT_TRUE(apps.isKnown(foo));
    EXPECT_TRUE(apps.isKnown(entry.string()));
    // Other spellings of a listed path: a trailing slash, a relative path, a link, another case, a
    // detour through "..", and the empty text.
    for (const std::string& path : {foo + "/", entry.string() + "/", std::string("Applications/Foo.app"),
                                    (f.root.path() / "link.app").string(), (f.apps / "foo.app").string(),
                                    (f.apps / "Utilities" / ".." / "Foo.app").string(), std::string()}) {
        EXPECT_FALSE(apps.isKnown(path)) << path;
    }
}

TEST(CatalogueFolders, XdgOrderWithTheHomeFoldersLast) {
    struct Case {
        const char* name;
        // A null pointer stands for a variable that is not set, an empty text for one set to
        // nothing; both lead to the defaults.
        const char* dataHome;
        const char* dataDirs;
        std::vector<std::string> entryFolders;
    };
    // In "relative_ignored", "x::/a:y" splits into "x", an empty part, "/a" and "y", of which "/a"
    // alone is absolute and stays. The relative data home "rel" falls back to the one under "/h".
    // When no absolute part is left, as with "x:y", the default data folders apply.
    const std::vector<Case> cases = {
        {"defaults", nullptr, nullptr,
         {"/usr/local/share/applications", "/usr/share/applications", "/h/.local/share/applications"}},
        {"empty_is_default", "", "", {"/usr/local/share/applications", "/usr/share/applications", "/h/.local/share/applications"}},
        {"set", "/d", "/a:/b/", {"/a/applications", "/b/applications", "/d/applications"}},
        {"relative_ignored", "rel", "x::/a:y", {"/a/applications", "/h/.local/share/applications"}},
        {"only_relative_is_default", nullptr, "x:y",
         {"/usr/local/share/applications", "/usr/share/applications", "/h/.local/share/applications"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folders = catalogueFolders("/h", xdgDataFolders("/h", c.dataHome, c.dataDirs));
        std::vector<std::string> bundles, entries;
        for (const auto& folder : folders)
            (folder.kind == EntryKind::bundle ? bundles : entries).push_back(folder.path.lexically_normal().string());
        // The kinds are compared apart, so these two checks say nothing of how the folders
        // interleave; the two after them pin the end of the combined list.
        EXPECT_EQ(bundles, (std::vector<std::string>{"/Applications", "/Applications/Utilities", "/System/Applications",
                                                     "/System/Applications/Utilities", "/h/Applications"}));
        EXPECT_EQ(entries, c.entryFolders);
        // The user's own folders come last, so by the rule that the first folder wins, a system
        // app keeps its name against a copy in the home folder.
        EXPECT_EQ(folders.back().path.lexically_normal(), c.entryFolders.back());
        EXPECT_EQ(folders[folders.size() - 2].path, "/h/Applications");
    }
}

TEST(SavedGrid, SaveKeepsKnownPathsInOrderWithDuplicates) {
    Fixture f;
    Fixture::bundle(f.apps, "A.app");
    // Shadowed by the A.app above, so its path is not known and the save below has to drop it.
    Fixture::bundle(f.homeApps, "A.app");
    const std::string a = (f.apps / "A.app").string();
    const Catalogue catalogue = f.catalogue();
    auto apps = [&](const std::string& path) { return catalogue.isKnown(path); };
    // Neither "config" nor ".pallimor" exists yet, so the first save has to create the folders as
    // well as the file.
    SavedGrid grid(f.root.path() / "config" / ".pallimor" / "launcher.json");

    auto saved = grid.save({"/Applications/Unknown.app", a, (f.homeApps / "A.app").string(), a}, apps);
    ASSERT_TRUE(saved) << saved.error().message;
    // Four paths go in. The unknown one and the shadowed copy are dropped and both mentions of the
    // known path stay, so the count returned is of what was written, not of what was asked for.
    EXPECT_EQ(*saved, 2u);
    std::string text = read(grid.file());
    EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::array({a, a}));
    EXPECT_NE(text.find("[\n  \""), std::string::npos) << "one element per line: " << text;
    EXPECT_EQ(grid.selected(), (std::vector<std::string>{a, a}));

    // An empty grid is a real choice: it is written as an empty array and reads back as an empty
    // list, which differs from having no saved grid.
    saved = grid.save({}, apps);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, 0u);
    EXPECT_EQ(nlohmann::json::parse(read(grid.file())), nlohmann::json::array());
    EXPECT_EQ(grid.selected(), std::vector<std::string>());
}

TEST(SavedGrid, SaveFailureIsAnErrorWithItsReason) {
    Fixture f;
    // A regular file where the parent folder should be makes the save fail for root too, which a
    // folder without write permission would not.
    std::ofstream(f.root.path() / "blocker") << "a file where the folder should be";
    SavedGrid grid(f.root.path() / "blocker" / "launcher.json");
    // The list is empty and the check accepts everything, so the error can come from nothing but
    // the writing.
    auto saved = grid.save({}, [](const std::string&) { return true; });
    ASSERT_FALSE(saved) << "saved through a file";
    EXPECT_NE(saved.error().message.find("launcher.json"), std::string::npos) << saved.error().message;
}

TEST(SavedGrid, SelectedOnlyForAnArrayOfTexts) {
    struct Case {
        const char* name;
        std::optional<std::string> content;
        // No value means there is no usable saved grid; an empty list means one was saved with
        // nothing in it.
        std::optional<std::vector<std::string>> selected;
    };
    // One element that is not a text spoils the whole array, as "mixed" shows: "a" is not kept
    // alone.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, std::nullopt},
        {"escaped_slashes", R"(["\/Applications\/A.app", "b"])", std::vector<std::string>{"/Applications/A.app", "b"}},
        {"empty_array", "[]", std::vector<std::string>{}},
        {"object", R"({"selected": ["a"]})", std::nullopt},
        {"mixed", R"(["a", 1])", std::nullopt},
        {"not_json", "[\"a\"", std::nullopt},
        {"empty_file", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        // The stream is a temporary, so the file is flushed and closed when the statement ends,
        // before it is read below.
        if (c.content) std::ofstream(folder.path() / "launcher.json") << *c.content;
        EXPECT_EQ(SavedGrid(folder.path() / "launcher.json").selected(), c.selected);
    }
}

TEST(WatchedCatalogue, FollowsFolderChangesWithoutRescanningPerCall) {
    Fixture f;
    Fixture::bundle(f.apps, "Foo.app");
    auto entry = writeDesktopEntry(f.system, "bar.desktop", "Bar");
    // Declared before the catalogue whose monitors use it, so that it is destroyed after them.
    GLibLoop glib;
    WatchedCatalogue watched(f.folders(), folderMonitors(glib), test::sharedThreads().workers());
    EXPECT_TRUE(watched.current()->apps().empty()) << "nothing before start";
    watched.start();
    // Checked without waiting: the first scan has to be complete when start() returns.
    ASSERT_EQ(names(watched.current()->apps()), (std::vector<std::string>{"Bar", "Foo"}));
    // Held until the end of the test, where it shows that later scans build a new catalogue and
    // leave this one alone.
    auto first = watched.current();
    EXPECT_EQ(watched.current(), first) << "no change, no new scan";

    // A folder that did not exist at start: noticed as it appears in its parent.
    auto mine = writeDesktopEntry(f.homeEntries, "mine.desktop", "Mine");
    // Added in a watched folder: listed and known.
    Fixture::bundle(f.utilities, "Tool.app");
    // Changes are reported in the background, so from here on the test polls until they show.
    EXPECT_TRUE(test::eventually([&] { return watched.current()->isKnown((f.utilities / "Tool.app").string()); }));
    writeDesktopEntry(f.system, "late.desktop", "Late");
    EXPECT_TRUE(test::eventually([&] { return watched.current()->isKnown((f.system / "late.desktop").string()); }));

    // An entry changed so that it no longer shows, and one removed: both unknown.
    writeDesktopEntry(f.system, "late.desktop", "Late", "NoDisplay=true\n");
    std::filesystem::remove(entry);
    // Both paths are looked up in one catalogue taken once, so the two answers belong to the same
    // scan.
    EXPECT_TRUE(test::eventually([&] {
        auto now = watched.current();
        return !now->isKnown(entry.string()) && !now->isKnown((f.system / "late.desktop").string());
    }));
    EXPECT_TRUE(first->isKnown(entry.string())) << "a catalogue handed out stays as it was";
    // None of the folders above this entry existed at start, from "home" down, so the watch has to
    // follow the chain as it appears and also find an entry that may have been written before it
    // reached the last folder.
    EXPECT_TRUE(test::eventually([&] { return watched.current()->isKnown(mine.string()); }));
}

}  // namespace
}  // namespace pallimor
