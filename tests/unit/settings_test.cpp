/*
 * Checks a settings store kept in a JSON file, mostly by changing it through one object and
 * reading it back through a second one, so that only what reached the disk can satisfy the check.
 * Other tests start from files that can't be used: opening one moves it aside under a time-stamped
 * name, reports it through the console callback and goes on with the defaults. These tests work in
 * temporary folders, while the last one changes the environment of the process and looks only at
 * the path.
 */
#include "core/settings.h"

#include "core/files.h"

#include "running_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sys/stat.h>

namespace pallimor::test {
namespace {

namespace fs = std::filesystem;

const ConsoleLine kQuiet = [](const std::string&) {};

// The files in `folder` whose names begin with "settings.json.broken-", sorted.
std::vector<fs::path> brokenCopies(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("settings.json.broken-")) out.push_back(entry.path());
    // A directory is listed in no fixed order. Sorting also puts a name before the same name with
    // -2 or -3 added, which the test of repeated copies relies on.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Settings, KeepsStringsAcrossInstancesInAnOwnerOnlyFile) {
    TempFolder folder;
    fs::path file = folder.path() / "config" / "pallimor" / "settings.json";
    {
        // The block ends this object before the next one opens the file. The nested folders don't
        // exist yet, so writing has to create them. A set call returns a false value on success.
        Settings settings(file, kQuiet);
        EXPECT_EQ(settings.string("apiBase", "https://default"), "https://default");
        ASSERT_FALSE(settings.setString("apiBase", "https://one"));
        ASSERT_FALSE(settings.setString("macId", "m-1"));
        ASSERT_FALSE(settings.setString("apiBase", "https://two"));
        EXPECT_EQ(settings.string("apiBase", ""), "https://two");
    }
    Settings again(file, kQuiet);
    EXPECT_EQ(again.string("apiBase", ""), "https://two");
    EXPECT_EQ(again.string("macId", ""), "m-1");
    struct stat info{};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Settings, FlagsAreBooleansAndAnythingElseReadsFalse) {
    TempFolder folder;
    fs::path file = folder.path() / "settings.json";
    // Neither the string "true" nor the number 1 may count as a set flag.
    std::ofstream(file) << R"({"asText": "true", "asNumber": 1})";
    {
        Settings settings(file, kQuiet);
        EXPECT_FALSE(settings.flag("shownWelcomeWindow"));
        EXPECT_FALSE(settings.flag("asText"));
        EXPECT_FALSE(settings.flag("asNumber"));
        ASSERT_FALSE(settings.setFlag("shownWelcomeWindow", true));
    }
    Settings again(file, kQuiet);
    EXPECT_TRUE(again.flag("shownWelcomeWindow"));
    EXPECT_EQ(again.string("asText", ""), "true");  // the other keys survive the rewrite
}

TEST(Settings, AValueOfAnotherTypeOrAnEmptyFileGivesTheDefaultAndKeepsTheRest) {
    // Each content goes with the macId that must still be there after the write. An empty or blank
    // file has none, which find can tell apart from an empty string.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"apiBase": 42, "macId": "m-1"})", "m-1"}, {"", std::nullopt}, {" \n", std::nullopt}};
    for (const auto& [content, macId] : cases) {
        SCOPED_TRACE(content);
        TempFolder folder;
        fs::path file = folder.path() / "settings.json";
        std::ofstream(file) << content;
        std::vector<std::string> said;
        Settings settings(file, [&](const std::string& line) { said.push_back(line); });
        EXPECT_EQ(settings.string("apiBase", "fallback"), "fallback");
        ASSERT_FALSE(settings.setString("other", "v"));
        Settings again(file, kQuiet);
        EXPECT_EQ(again.string("other", ""), "v");
        EXPECT_EQ(again.find("macId"), macId);
        // An empty file or a value of the wrong type doesn't make the file broken: no message and
        // no copy.
        EXPECT_TRUE(said.empty());
        EXPECT_TRUE(brokenCopies(folder.path()).empty());
    }
}

// A file the user broke by hand holds values nothing else remembers (the service's address,
// the computer's registration, the password of the account's bundle): it is kept, not
// replaced by the next write.
TEST(Settings, AFileThatCannotBeUsedIsMovedAsideOnceAndTheDefaultsApply) {
    struct Case {
        const char* name;
        std::string content;
    };
    const std::string deepArrays = std::string(100'000, '[') + std::string(100'000, ']');
    // This is well-formed JSON with an object at the top, yet 100,000 levels deep, so the depth
    // alone makes it unusable. The arrays above would also fail for not being an object.
    std::string deepObjects = "{\"apiBase\": \"https://mine\", \"deep\": ";
    for (int i = 0; i < 100'000; ++i) deepObjects += "{\"a\":";
    deepObjects += "1" + std::string(100'000, '}') + "}";
    for (const Case& c : {Case{"trailing_comma", "{\"apiBase\": \"https://mine\", \"macId\": \"m-1\",}\n"},
                          Case{"cut_short", "{\"apiBase\": "}, Case{"not_an_object", "[1, 2]"},
                          Case{"not_utf8", "{\"apiBase\": \"\xff\"}"}, Case{"deep_arrays", deepArrays},
                          Case{"deep_objects", deepObjects}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        fs::path file = folder.path() / "settings.json";
        std::ofstream(file) << c.content;
        std::vector<std::string> said;
        Settings settings(file, [&](const std::string& line) { said.push_back(line); });
        // The first case has a readable apiBase before its stray comma, but nothing is taken from
        // a file that fails as a whole.
        EXPECT_EQ(settings.string("apiBase", "fallback"), "fallback");
        auto copies = brokenCopies(folder.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(std::regex_match(copies[0].filename().string(), std::regex(R"(settings\.json\.broken-\d{8}T\d{6}Z)")))
            << copies[0];
        EXPECT_EQ(readFile(copies[0]), c.content);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(file.string()), std::string::npos) << said[0];
        EXPECT_NE(said[0].find(copies[0].string()), std::string::npos) << said[0];

        // Writing makes a good file again, and the user's copy stays as it was.
        ASSERT_FALSE(settings.setString("other", "v"));
        Settings again(file, [&](const std::string& line) { said.push_back(line); });
        EXPECT_EQ(again.string("other", ""), "v");
        // The second object reports into the same list, so a count still at one means that the
        // rewritten file opened without a message.
        EXPECT_EQ(said.size(), 1u);
        EXPECT_EQ(readFile(copies[0]), c.content);
    }
}

TEST(Settings, ABrokenCopyNeverReplacesAnEarlierOne) {
    TempFolder folder;
    fs::path file = folder.path() / "settings.json";
    // A fixed clock gives all three copies the same second, so only the added number can keep them
    // apart.
    const auto when = std::chrono::sys_days(std::chrono::December / 17 / 2026) + std::chrono::hours(10) + std::chrono::minutes(15);
    for (const char* content : {"{,}", "{;}", "{:}"}) {
        std::ofstream(file) << content;
        // Nothing is called on the object: the move doesn't wait for a read or a write.
        Settings settings(file, kQuiet, [&] { return when; });
    }
    std::vector<fs::path> expected;
    for (const char* name : {"settings.json.broken-20261217T101500Z", "settings.json.broken-20261217T101500Z-2",
                             "settings.json.broken-20261217T101500Z-3"})
        expected.push_back(folder.path() / name);
    ASSERT_EQ(brokenCopies(folder.path()), expected);
    EXPECT_EQ(readFile(expected[0]), "{,}");
    EXPECT_EQ(readFile(expected[1]), "{;}");
    EXPECT_EQ(readFile(expected[2]), "{:}");
}

TEST(Settings, FileFollowsXDGConfigHome) {
    const char* savedHome = std::getenv("HOME");
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    // Copied before the first setenv, which may invalidate the pointers from getenv. After that
    // the pointers only tell whether a variable was set.
    std::string home = savedHome ? savedHome : "", xdg = savedXdg ? savedXdg : "";
    setenv("HOME", "/home/someone", 1);

    setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
    // These checks don't end the test when they fail, so the restoring lines at the end are still
    // reached.
    EXPECT_EQ(defaultSettingsFile(), fs::path("/srv/conf/pallimor/settings.json"));
    setenv("XDG_CONFIG_HOME", "relative/conf", 1);  // not absolute: ignored
    EXPECT_EQ(defaultSettingsFile(), fs::path("/home/someone/.config/pallimor/settings.json"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(defaultSettingsFile(), fs::path("/home/someone/.config/pallimor/settings.json"));

    if (savedHome) setenv("HOME", home.c_str(), 1);
    if (savedXdg) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
}

}  // namespace
}  // namespace pallimor::test
