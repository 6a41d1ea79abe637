#include "core/settings.h"

#include "core/files.h"

#include "running_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace pallimor::test {
namespace {

namespace fs = std::filesystem;

TEST(Settings, KeepsStringsAcrossInstancesInAnOwnerOnlyFile) {
    TempFolder folder;
    fs::path file = folder.path() / "config" / "pallimor" / "settings.json";
    {
        Settings settings(file);
        EXPECT_EQ(settings.string("apiBase", "https://default"), "https://default");
        ASSERT_FALSE(settings.setString("apiBase", "https://one"));
        ASSERT_FALSE(settings.setString("macId", "m-1"));
        ASSERT_FALSE(settings.setString("apiBase", "https://two"));
        EXPECT_EQ(settings.string("apiBase", ""), "https://two");
    }
    Settings again(file);
    EXPECT_EQ(again.string("apiBase", ""), "https://two");
    EXPECT_EQ(again.string("macId", ""), "m-1");
    struct stat info{};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Settings, FlagsAreBooleansAndAnythingElseReadsFalse) {
    TempFolder folder;
    fs::path file = folder.path() / "settings.json";
    std::ofstream(file) << R"({"asText": "true", "asNumber": 1})";
    {
        Settings settings(file);
        EXPECT_FALSE(settings.flag("shownWelcomeWindow"));
        EXPECT_FALSE(settings.flag("asText"));
        EXPECT_FALSE(settings.flag("asNumber"));
        ASSERT_FALSE(settings.setFlag("shownWelcomeWindow", true));
    }
    Settings again(file);
    EXPECT_TRUE(again.flag("shownWelcomeWindow"));
    EXPECT_EQ(again.string("asText", ""), "true");  // the other keys survive the rewrite
}

TEST(Settings, UnusableContentGivesTheDefault) {
    struct Case {
        const char* name;
        std::string content;
    };
    // Nested this deep, the value would overflow the stack when it is written back.
    std::string tooDeep = "{\"apiBase\": \"https://mine\", \"deep\": ";
    for (int i = 0; i < 100'000; ++i) tooDeep += "{\"a\":";
    tooDeep += "1" + std::string(100'000, '}') + "}";
    for (const Case& c : {Case{"damaged", "{\"apiBase\": "}, Case{"not_an_object", "[1, 2]"},
                          Case{"not_a_string", "{\"apiBase\": 42}"}, Case{"too_deep", tooDeep}}) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        fs::path file = folder.path() / "settings.json";
        std::ofstream(file) << c.content;
        Settings settings(file);
        EXPECT_EQ(settings.string("apiBase", "fallback"), "fallback");
        // Writing makes it a good file again.
        ASSERT_FALSE(settings.setString("other", "v"));
        EXPECT_EQ(Settings(file).string("other", ""), "v");
    }
}

TEST(Settings, FileFollowsXDGConfigHome) {
    const char* savedHome = std::getenv("HOME");
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    std::string home = savedHome ? savedHome : "", xdg = savedXdg ? savedXdg : "";
    setenv("HOME", "/home/someone", 1);

    setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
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
