// The battery survey's UPower source over a private system bus, against a stand-in UPower
// (tests/support/upower_service.py) that the test changes, restarts and ends. The real
// `upower --dump` asked about the same devices gives the same records.
#include "platform/backends.h"
#include "platform/linux/upower_batteries.h"
#include "platform/linux/upower_bus_batteries.h"

#include "core/tool_runner.h"
#include "eventually.h"
#include "running_program.h"
#include "upower_service.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pallimor::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

Json record(const char* name, const char* kind, int level, bool charging) {
    return {{"name", name}, {"kind", kind}, {"level", level}, {"charging", charging}};
}

Json survey(const BatterySource& source) {
    BatteryList list;
    source.addTo(list);
    return list.records;
}

// Accessories as UPower's backends describe them (Type 5 mouse, 6 keyboard, 17 headset,
// 12 gaming input; State 1 charging, 2 discharging; BatteryLevel 1 none, 6 normal).
const nlohmann::json kMouse = {{"NativePath", "/org/bluez/hci0/dev_F0_00_00_00_00_01"}, {"Model", "DA V2 Pro"},
                               {"Type", 5}, {"IsPresent", true}, {"Percentage", 93.0}};
const nlohmann::json kKeyboard = {{"Model", "Anna's MX Keys"}, {"Type", 6}, {"IsPresent", true}, {"State", 1},
                                  {"Percentage", 42.5469}};
const nlohmann::json kHeadset = {{"Model", "WH-1000XM4"}, {"Type", 17}, {"IsPresent", true}, {"State", 2},
                                 {"Percentage", 70.0}};

TEST(UPowerBus, DevicesThereAtStartAreListedAsTheDumpListsThem) {
    PrivateSystemBus bus;
    StandInUPower upower;
    upower.add("battery_BAT0", {{"Model", "5B10W13930"}, {"Type", 2}, {"PowerSupply", true}, {"IsPresent", true},
                                {"State", 2}, {"Percentage", 71.0}});
    upower.add("line_power_AC", {{"Type", 1}, {"PowerSupply", true}, {"Online", true}});
    upower.add("mouse_dev_1", kMouse);
    upower.add("keyboard_dev_2", kKeyboard);
    upower.add("headset_dev_3", kHeadset);
    // A level in steps only: the percentage is UPower's guess and "should be ignored".
    upower.add("mouse_hidpp_battery_8", {{"Model", "Wireless Mouse M510"}, {"Type", 5}, {"IsPresent", true},
                                         {"Percentage", 55.0}, {"BatteryLevel", 6}});
    upower.add("mouse_dev_4", {{"Model", "Away Mouse"}, {"Type", 5}, {"IsPresent", false}, {"Percentage", 20.0}});
    upower.add("gaming_input_dev_5", {{"Model", "Wireless Controller"}, {"Type", 12}, {"IsPresent", true}, {"Percentage", 10.0}});
    upower.add("mouse_dev_6", {{"Type", 5}, {"IsPresent", true}, {"Percentage", 30.0}});  // no model to show

    GLibLoop glib;
    UPowerBusBatteries source(glib, bus.address());
    ASSERT_TRUE(source.reachable());
    // Read before the constructor returns: the first survey, right after start-up, has them.
    const Json expected = Json::array({record("DA V2 Pro", "mouse", 93, false), record("MX Keys", "keyboard", 43, true),
                                       record("WH-1000XM4", "headphones", 70, false),
                                       record("Wireless Controller", "keyboard", 10, false)});
    EXPECT_EQ(survey(source), expected);

    auto dump = runTool({.program = "upower", .arguments = {"--dump"}, .timeout = 20s});
    ASSERT_TRUE(dump.succeeded()) << dump.text;
    BatteryList fromDump;
    addUPowerBatteries(dump.text, fromDump);
    EXPECT_EQ(fromDump.records, expected) << dump.text;

    // An earlier source's device keeps its record.
    BatteryList list;
    list.append("DA V2 Pro", record("DA V2 Pro", "mouse", 50, false));
    source.addTo(list);
    EXPECT_EQ(list.records.size(), 4u);
    EXPECT_EQ(list.records[0]["level"], 50);
}

TEST(UPowerBus, DevicesAddedRemovedAndChangedAreFollowedOnlyFromUPower) {
    PrivateSystemBus bus;
    StandInUPower upower;
    upower.add("mouse_dev_1", kMouse);
    GLibLoop glib;
    UPowerBusBatteries source(glib, bus.address());
    EXPECT_EQ(survey(source), Json::array({record("DA V2 Pro", "mouse", 93, false)}));

    upower.add("keyboard_dev_2", kKeyboard);
    EXPECT_TRUE(eventually([&] {
        return survey(source) == Json::array({record("DA V2 Pro", "mouse", 93, false), record("MX Keys", "keyboard", 43, true)});
    }));

    upower.set("mouse_dev_1", {{"Percentage", 40.0}, {"State", 1}});
    upower.set("keyboard_dev_2", {{"State", 4}});  // fully charged
    EXPECT_TRUE(eventually([&] {
        return survey(source) == Json::array({record("DA V2 Pro", "mouse", 40, true), record("MX Keys", "keyboard", 43, false)});
    }));

    // Another connection's word about UPower's devices counts for nothing. Its signals left
    // before the real change after them, so once that shows they have been handled.
    upower.forge("mouse_dev_1", {{"Percentage", 5.0}});
    upower.set("keyboard_dev_2", {{"Percentage", 60.0}});
    EXPECT_TRUE(eventually([&] { return survey(source).size() == 2 && survey(source)[1]["level"] == 60; }));
    EXPECT_EQ(survey(source)[0], record("DA V2 Pro", "mouse", 40, true));

    upower.remove("mouse_dev_1");
    EXPECT_TRUE(eventually([&] { return survey(source) == Json::array({record("MX Keys", "keyboard", 60, false)}); }));

    // A device leaving and a guessed level drop it; coming back brings it again.
    upower.set("keyboard_dev_2", {{"IsPresent", false}});
    EXPECT_TRUE(eventually([&] { return survey(source).empty(); }));
    upower.set("keyboard_dev_2", {{"IsPresent", true}, {"BatteryLevel", 3}});
    upower.set("keyboard_dev_2", {{"Percentage", 61.0}});
    upower.add("headset_dev_3", kHeadset);
    EXPECT_TRUE(eventually([&] { return survey(source) == Json::array({record("WH-1000XM4", "headphones", 70, false)}); }));
    upower.set("keyboard_dev_2", {{"BatteryLevel", 1}});
    EXPECT_TRUE(eventually([&] { return survey(source).size() == 2; }));
    EXPECT_EQ(survey(source)[0], record("MX Keys", "keyboard", 61, false));

    // A headset UPower says is charging shows charging (upower --dump prints no state for headsets).
    upower.set("headset_dev_3", {{"State", 1}});
    EXPECT_TRUE(eventually([&] { return survey(source)[1] == record("WH-1000XM4", "headphones", 70, true); }));
}

TEST(UPowerBus, UPowerRestartingIsReadAgain) {
    PrivateSystemBus bus;
    auto first = std::make_unique<StandInUPower>();
    first->add("mouse_dev_1", kMouse);
    GLibLoop glib;
    UPowerBusBatteries source(glib, bus.address());
    EXPECT_EQ(survey(source), Json::array({record("DA V2 Pro", "mouse", 93, false)}));

    first.reset();
    EXPECT_TRUE(eventually([&] { return survey(source).empty(); })) << "UPower's devices went with it";

    StandInUPower second;
    second.add("keyboard_dev_2", kKeyboard);
    EXPECT_TRUE(eventually([&] { return survey(source) == Json::array({record("MX Keys", "keyboard", 43, true)}); }));
    second.set("keyboard_dev_2", {{"Percentage", 50.0}});
    EXPECT_TRUE(eventually([&] { return survey(source) == Json::array({record("MX Keys", "keyboard", 50, true)}); }));
}

// Where UPower is not running but the bus starts it on demand, it is started and read.
TEST(UPowerBus, UPowerThatTheBusStartsOnDemandIsStarted) {
    TempFolder folder;
    const auto services = folder.path() / "services";
    std::filesystem::create_directory(services);
    std::ofstream(folder.path() / "devices.json") << nlohmann::json{{"mouse_dev_1", kMouse}}.dump();
    std::ofstream(services / "org.freedesktop.UPower.service")
        << "[D-BUS Service]\nName=org.freedesktop.UPower\nExec=/usr/bin/python3 " PALLIMOR_SOURCE_DIR
           "/tests/support/upower_service.py "
        << (folder.path() / "devices.json").string() << "\n";
    std::ofstream(folder.path() / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:tmpdir=" << folder.path().string()
        << "</listen><auth>EXTERNAL</auth><servicedir>" << services.string()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    PrivateSystemBus bus((folder.path() / "bus.conf").string());

    GLibLoop glib;
    UPowerBusBatteries source(glib, bus.address());
    EXPECT_TRUE(source.reachable());
    EXPECT_TRUE(eventually([&] { return survey(source) == Json::array({record("DA V2 Pro", "mouse", 93, false)}); }));
}

// UPower through the bus where it is there; the upower tool, as before, where it is not.
TEST(UPowerBus, TheToolIsUsedOnlyWithoutUPowerOnTheBus) {
    TempFolder folder;
    GLibLoop glib;
    SystemPaths paths;
    paths.systemProfiler = paths.pmset = paths.ioreg = "/no/such/tool";
    paths.powerSupplyFolder = folder.path() / "no-power-supply";
    paths.upower = "/bin/true";
    auto chosen = [&](const std::string& address) {
        auto sources = chooseBatterySources(paths, std::make_unique<UPowerBusBatteries>(glib, address));
        EXPECT_EQ(sources.size(), 1u);
        if (dynamic_cast<const UPowerBusBatteries*>(sources.front().get())) return std::string("bus");
        auto* tool = dynamic_cast<const ToolBatteries*>(sources.front().get());
        return tool ? tool->command().program + " " + tool->command().arguments.at(0) : std::string("other");
    };

    // No bus: the tool, and not a word about the missing bus.
    testing::internal::CaptureStderr();
    EXPECT_EQ(chosen("unix:path=" + (folder.path() / "no-bus").string()), "/bin/true --dump");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    PrivateSystemBus bus;
    EXPECT_EQ(chosen(bus.address()), "/bin/true --dump") << "a bus without UPower";
    StandInUPower upower;
    EXPECT_EQ(chosen(bus.address()), "bus");
}

}  // namespace
}  // namespace pallimor::test
