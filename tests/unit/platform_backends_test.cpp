// Which backends the chooser gives a system: the tools it has, in survey order.
#include "platform/backends.h"

#include "fake_tool.h"
#include "platform/linux/mpris_bus_players.h"
#include "platform/linux/power_supply_batteries.h"
#include "platform/linux/upower_batteries.h"
#include "platform/macos/apple_script_players.h"
#include "platform/macos/ioreg_batteries.h"
#include "platform/macos/pmset_batteries.h"
#include "platform/macos/profiler_batteries.h"

#include <gtest/gtest.h>

#include <map>

namespace pallimor {
namespace {

// Turns the chosen sources into short names, keeping their order, so that a row can compare both
// which sources there are and how they are ranked.
std::vector<std::string> kinds(const BatterySources& sources) {
    std::vector<std::string> out;
    for (const auto& source : sources) {
        // A tool source is known by the arguments it runs its tool with.
        static const std::map<std::string, std::string> byFirstArgument = {
            {"SPBluetoothDataType", "profiler"}, {"-g", "pmset"}, {"-r", "ioreg"}, {"--dump", "upower"}};
        // This backend is told by its class alone; the others share ToolBatteries and need a look
        // at their arguments.
        if (dynamic_cast<const PowerSupplyBatteries*>(source.get())) {
            out.push_back("power_supply");
        } else if (auto* tool = dynamic_cast<const ToolBatteries*>(source.get());
                   tool && !tool->command().arguments.empty() && byFirstArgument.contains(tool->command().arguments.front())) {
            // The condition above has already found the key, so at() does not throw here.
            out.push_back(byFirstArgument.at(tool->command().arguments.front()));
        } else {
            // An unknown source still takes a place in the list, so it makes the comparison fail
            // instead of slipping by.
            out.push_back("other");
        }
    }
    return out;
}

TEST(Backends, BatterySourcesAreTheOnesThisSystemHasInSurveyOrder) {
    struct Case {
        const char* name;
        const char* macTool;       // stands for system_profiler, pmset and ioreg
        const char* powerSupply;   // a fixture folder
        std::string upower;
        std::vector<std::string> expected;
    };
    // A tool counts as present when its program can be found, so /bin/true can stand for each of
    // them. A bare name is searched for on the PATH: "sh" is found there and the made-up name is
    // not. The last row has everything and fixes the full order, with the power supply folder
    // between profiler and pmset.
    const std::vector<Case> cases = {
        {"linux", "/no/such/tool", "power_supply_laptop", "/bin/true", {"power_supply", "upower"}},
        {"linux_without_upower", "/no/such/tool", "power_supply_laptop", "no-such-upower-on-path-4e1c", {"power_supply"}},
        {"upower_found_on_path", "/no/such/tool", "no_such_folder", "sh", {"upower"}},
        {"macos", "/bin/true", "no_such_folder", "/no/such/upower", {"profiler", "pmset", "ioreg"}},
        {"everything", "/bin/true", "power_supply_laptop", "/bin/true", {"profiler", "power_supply", "pmset", "ioreg", "upower"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemPaths paths;
        // The three macOS tools share one path, so a row has all of them or none.
        paths.systemProfiler = paths.pmset = paths.ioreg = c.macTool;
        paths.powerSupplyFolder = test::fixture(c.powerSupply);
        paths.upower = c.upower;
        EXPECT_EQ(kinds(chooseBatterySources(paths)), c.expected);
    }
}

// The folders come back whether or not they exist on the test machine. Order matters as well as
// membership: /a/applications comes before the home folder's Applications, and /d/applications is
// last.
TEST(Backends, AppsGetEveryCatalogueFolderInOrder) {
    auto apps = chooseAppsBackends("/h", xdgDataFolders("/h", "/d", "/a"));
    std::vector<std::string> folders;
    // Normalised, so that a doubled slash or a dot in a joined path does not count as a
    // difference.
    for (const auto& folder : apps.folders) folders.push_back(folder->path().lexically_normal().string());
    EXPECT_EQ(folders, (std::vector<std::string>{"/Applications", "/Applications/Utilities", "/System/Applications",
                                                 "/System/Applications/Utilities", "/a/applications", "/h/Applications",
                                                 "/d/applications"}));
    EXPECT_TRUE(apps.launcher);
    EXPECT_TRUE(apps.icons);
}

TEST(Backends, PlayersThroughAppleScriptWhereOsascriptIsElseMpris) {
    // Declared before the players, so it is destroyed after them; the chooser is handed a
    // reference to it.
    GLibLoop glib;
    SystemPaths paths;
    paths.osascript = "/no/such/osascript";
    // The chosen players live until the end of this statement, long enough for a check against
    // null.
    EXPECT_NE(dynamic_cast<MprisBusPlayers*>(choosePlayers(paths, glib).get()), nullptr);
    paths.osascript = "/bin/true";
    paths.tempFolder = "/tmp/user-folder/";
    // Kept in a variable because the cast pointer below refers to the object it owns.
    auto players = choosePlayers(paths, glib);
    auto* appleScript = dynamic_cast<AppleScriptPlayers*>(players.get());
    ASSERT_NE(appleScript, nullptr);
    // The temporary folder may come with or without a trailing slash; either way exactly one
    // separates it from the file name.
    EXPECT_EQ(appleScript->artworkFile(), "/tmp/user-folder/pallimor-art");
    paths.tempFolder = "/tmp/no-slash";
    EXPECT_EQ(dynamic_cast<AppleScriptPlayers*>(choosePlayers(paths, glib).get())->artworkFile(), "/tmp/no-slash/pallimor-art");
}

}  // namespace
}  // namespace pallimor
