// Each battery source's parser on real and small hand-made outputs, and the merge.
#include "platform/linux/power_supply_batteries.h"
#include "platform/linux/upower_batteries.h"
#include "platform/macos/ioreg_batteries.h"
#include "platform/macos/pmset_batteries.h"
#include "platform/macos/profiler_batteries.h"

#include "core/files.h"
#include "fake_tool.h"

#include <gtest/gtest.h>

namespace pallimor {
namespace {

using Json = nlohmann::ordered_json;
using test::fixture;

// value() throws when the fixture cannot be read, so a missing file fails the test instead of
// passing for an empty output.
std::string fixtureText(const std::string& name) { return readFile(fixture(name)).value(); }

// The order of the members matters: ordered_json keeps them as inserted and compares them in that
// order. A parser that wrote level before kind would fail against these records.
Json record(const char* name, const char* kind, int level, bool charging) {
    return {{"name", name}, {"kind", kind}, {"level", level}, {"charging", charging}};
}

// One connected device in system_profiler's layout.
std::string profilerWith(const std::string& name, const Json& properties) {
    // The device's name is the key of the member, not a value inside it: {"Anna's Device": {...}}.
    // Each device is an object of its own in the device_connected array.
    Json device = Json::object();
    device[name] = properties;
    Json controller = Json::object();
    controller["device_connected"] = Json::array({device});
    Json root = Json::object();
    root["SPBluetoothDataType"] = Json::array({controller});
    return root.dump();
}

// The properties are the inner object of a single device. An empty array in expected means that
// this source must add no record for it.
struct ProfilerCase {
    const char* name;
    Json properties;
    Json expected;  // the records
};

// ctest shows the row's name, not its bytes.
void PrintTo(const ProfilerCase& c, std::ostream* out) { *out << c.name; }

class Profiler : public ::testing::TestWithParam<ProfilerCase> {};

TEST_P(Profiler, RecordsHeadphoneLevels) {
    BatteryList list;
    // The owner's prefix is part of the input in each row, so the expected name "Device" also
    // checks that the record gets the short name.
    addProfilerBatteries(profilerWith("Anna's Device", GetParam().properties), list);
    EXPECT_EQ(list.records, GetParam().expected);
}

// With buds at 80 and 75 the record takes 75, the one that runs out first, and the case level goes
// into a member of its own, which is absent when no case is reported. A single bud counts alone,
// and the main level serves when there are no buds. A mouse gets no record even with a main level,
// so its name stays free for the sources that run later.
INSTANTIATE_TEST_SUITE_P(
    Battery, Profiler,
    ::testing::Values(
        ProfilerCase{"earbuds_take_the_lower_bud_and_the_case",
                     {{"device_minorType", "Headphones"}, {"device_batteryLevelLeft", "80%"}, {"device_batteryLevelRight", "75%"}, {"device_batteryLevelCase", "40%"}},
                     Json::array({Json{{"name", "Device"}, {"kind", "headphones"}, {"level", 75}, {"charging", false}, {"case", 40}}})},
        ProfilerCase{"one_bud_only", {{"device_minorType", "Headphones"}, {"device_batteryLevelRight", "%64"}},
                     Json::array({record("Device", "headphones", 64, false)})},
        ProfilerCase{"headphones_with_main_level_only", {{"device_minorType", "Headphones"}, {"device_batteryLevelMain", "60 %"}},
                     Json::array({record("Device", "headphones", 60, false)})},
        ProfilerCase{"mouse_with_main_level_is_left_to_later_sources", {{"device_minorType", "Mouse"}, {"device_batteryLevelMain", "45%"}}, Json::array()},
        ProfilerCase{"headphones_without_levels", {{"device_minorType", "Headphones"}}, Json::array()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatterySources, ProfilerFixturesFillTheKindMapForEveryConnectedDevice) {
    BatteryList list;
    addProfilerBatteries(fixtureText("CONSTRUCTED_system_profiler_bt_json_airpods_mouse_keyboard.json"), list);
    // The second output goes into the same list, so the parser must add to what is there and not
    // start afresh.
    addProfilerBatteries(fixtureText("system_profiler_bt_json_percent_prefix_locale.json"), list);
    EXPECT_EQ(list.records, Json::array({
        Json{{"name", "AirPods Pro di Test"}, {"kind", "headphones"}, {"level", 96}, {"charging", false}, {"case", 18}},
        Json{{"name", "AirPods Pro"}, {"kind", "headphones"}, {"level", 85}, {"charging", false}, {"case", 100}},
    }));
    EXPECT_EQ(list.kinds, (std::map<std::string, std::string>{{"AirPods Pro di Test", "headphones"},
                                                              {"Magic Mouse", "mouse"},
                                                              {"Magic Keyboard with Numeric Keypad", "keyboard"},
                                                              {"Someone\u2019s AirPods Pro", "headphones"}}));
    // Only devices that got a record are in seen. The mouse and the keyboard are in kinds alone,
    // so a later source can still add their levels.
    EXPECT_EQ(list.seen, (std::set<std::string>{"AirPods Pro di Test", "Someone\u2019s AirPods Pro"}));
}

TEST(BatterySources, ProfilerIgnoresOtherShapes) {
    // Each text breaks the expected layout at a different depth: no JSON, an array as root, an
    // object in place of the controller list, an empty list, an object in place of the device
    // list. The parser must not throw either, as an exception would fail the test.
    for (const char* output : {"", "[]", "{\"SPBluetoothDataType\": {}}", "{\"SPBluetoothDataType\": []}",
                               "{\"SPBluetoothDataType\": [{\"device_connected\": {}}]}", "not json"}) {
        BatteryList list;
        addProfilerBatteries(output, list);
        EXPECT_TRUE(list.records.empty()) << output;
    }
}

// The line comes without its line end. The test adds that, and puts the power source heading in
// front, which must not give a record.
struct PmsetCase {
    const char* name;
    std::string line;
    Json expected;
};

void PrintTo(const PmsetCase& c, std::ostream* out) { *out << c.name; }

class Pmset : public ::testing::TestWithParam<PmsetCase> {};

TEST_P(Pmset, ReadsOneAccessoryLine) {
    BatteryList list;
    list.kinds["Magic Mouse"] = "mouse";  // as the profiler left it
    addPmsetBatteries("Now drawing from 'AC Power'\n" + GetParam().line + "\n", list);
    EXPECT_EQ(list.records, GetParam().expected);
}

// Both "discharging" and "not charging" contain the word "charging", so a plain search for it
// would set the flag wrongly in those rows. LIFT is not in kinds and has no known word in its
// name, hence "keyboard". The tab before the level is required: the same line with a space gives
// nothing. A level too large for an int drops the whole line.
INSTANTIATE_TEST_SUITE_P(
    Battery, Pmset,
    ::testing::Values(
        PmsetCase{"discharging", " -Magic Mouse (id=40244547)\t45%; discharging present: true", Json::array({record("Magic Mouse", "mouse", 45, false)})},
        PmsetCase{"charging", " -Magic Mouse (id=40244547)\t45%; charging present: true", Json::array({record("Magic Mouse", "mouse", 45, true)})},
        PmsetCase{"not_charging", " -Magic Mouse (id=40244547)\t45%; AC attached; not charging present: true", Json::array({record("Magic Mouse", "mouse", 45, false)})},
        PmsetCase{"no_status", " -LIFT (id=40375350)\t95%; ", Json::array({record("LIFT", "keyboard", 95, false)})},
        PmsetCase{"kind_from_name_and_owner_dropped", " -Anna\u2019s AirPods Pro (id=40244548)\t100%; charging; 0:00 remaining present: true",
                  Json::array({record("AirPods Pro", "headphones", 100, true)})},
        PmsetCase{"internal_battery", " -InternalBattery-0 (id=22544483)\t67%; charging; 1:31 remaining present: true", Json::array()},
        PmsetCase{"unnamed", " - (id=40244547)\t55%; discharging present: true", Json::array()},
        PmsetCase{"space_not_tab", " -Magic Mouse (id=40244547) 45%; discharging present: true", Json::array()},
        PmsetCase{"level_too_large", " -Magic Mouse (id=1)\t99999999999%; discharging", Json::array()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatterySources, PmsetFixtureSkipsTheInternalBattery) {
    BatteryList list;
    addPmsetBatteries(fixtureText("CONSTRUCTED_pmset_accps_laptop_charging_mouse_keyboard.txt"), list);
    addPmsetBatteries(fixtureText("pmset_accps_laptop_airpods_anonymous.txt"), list);
    // No profiler output was read here, so kinds is empty and the name alone decides. "WH-1000XM5"
    // holds no known word and therefore ends up as "keyboard".
    EXPECT_EQ(list.records, Json::array({record("Magic Mouse", "mouse", 55, false),
                                         record("Magic Keyboard with Touch ID", "keyboard", 73, true),
                                         record("AirPods Pro", "headphones", 100, true),
                                         record("WH-1000XM5", "keyboard", 60, false)}));
}

TEST(BatterySources, RegistryNeedsAProductAndAnIntegerLevel) {
    BatteryList list;
    // Only the keyboard has an entry; the mouse has to get its kind from its name.
    list.kinds["Magic Keyboard with Numeric Keypad"] = "keyboard";
    addRegistryBatteries(fixtureText("CONSTRUCTED_ioreg_battery_percent.plist"), list);
    EXPECT_EQ(list.records, Json::array({record("Magic Keyboard with Numeric Keypad", "keyboard", 68, false),
                                         record("Magic Mouse", "mouse", 75, false)}));

    // The middle text is a valid property list, but its root is a dictionary without any device.
    // All three must leave the list empty without an exception.
    for (const char* output : {"", "<plist version=\"1.0\"><dict/></plist>", "not a plist"}) {
        BatteryList empty;
        addRegistryBatteries(output, empty);
        EXPECT_TRUE(empty.records.empty()) << output;
    }
}

// Devices are matched by name, not by id: ids 7 and 8 differ, yet the second line is dropped and
// 50 stays. The property list gives 68 for the same keyboard, as the test above shows, and is
// ignored too, while its mouse is new and is added. The order of the add calls is thus the order
// of priority.
TEST(BatterySources, EarlierSourcesWinForTheSameDevice) {
    BatteryList list;
    addPmsetBatteries(" -Magic Keyboard with Numeric Keypad (id=7)\t50%; discharging present: true\n"
                      " -Magic Keyboard with Numeric Keypad (id=8)\t20%; discharging present: true\n", list);
    addRegistryBatteries(fixtureText("CONSTRUCTED_ioreg_battery_percent.plist"), list);
    EXPECT_EQ(list.records, Json::array({record("Magic Keyboard with Numeric Keypad", "keyboard", 50, false),
                                         record("Magic Mouse", "mouse", 75, false)}));
}

TEST(BatterySources, UPowerListsAccessoriesButNotTheComputersOwnSupplies) {
    BatteryList list;
    // A name in seen is enough to keep a device out, even when no record exists for it.
    list.seen.insert("MX Keys");  // already named by an earlier source
    addUPowerBatteries(fixtureText("CONSTRUCTED_upower_dump_laptop_plus_bt_devices.txt"), list);
    addUPowerBatteries(fixtureText("upower_device_hidpp_mouse_should_be_ignored.txt"), list);
    EXPECT_EQ(list.records, Json::array({record("DA V2 Pro", "mouse", 93, false), record("WH-1000XM4", "headphones", 70, false)}));
}

// UPower reports fractions, and 42.5469 is rounded to 43, where pct would refuse it. In the first
// device the "touchpad" line gives the kind, as "Anna's Pad" has no known word. In the second
// "gaming-input" gives none, so "Headset" in the model decides. The second device ends with the
// text, without an empty line after it, and must still be recorded.
TEST(BatterySources, UPowerKindAndChargingFromTheDump) {
    BatteryList list;
    addUPowerBatteries("Device: /org/freedesktop/UPower/devices/touchpad_dev_1\n"
                       "  model:                Anna's Pad\n"
                       "  power supply:         no\n"
                       "  touchpad\n"
                       "    state:               charging\n"
                       "    percentage:          42.5469%\n"
                       "\n"
                       "Device: /org/freedesktop/UPower/devices/gaming_input_dev_2\n"
                       "  model:                Wireless Headset Dongle\n"
                       "  power supply:         no\n"
                       "  gaming-input\n"
                       "    state:               discharging\n"
                       "    percentage:          10%\n",
                       list);
    EXPECT_EQ(list.records, Json::array({record("Pad", "trackpad", 43, true), record("Wireless Headset Dongle", "headphones", 10, false)}));
}

struct PowerSupplyCase {
    const char* name;
    const char* folder;
    // Only the computer's own record, if any; the test adds the buds behind it.
    Json expected;
};

void PrintTo(const PowerSupplyCase& c, std::ostream* out) { *out << c.name; }

class PowerSupply : public ::testing::TestWithParam<PowerSupplyCase> {};

TEST_P(PowerSupply, PutsTheComputersBatteryFirst) {
    BatteryList list;
    // The buds go in first, so the computer's record can lead the list only if
    // addComputerBatteries inserts it at the front.
    list.append("Buds", record("Buds", "headphones", 50, false));
    addComputerBatteries(fixture(GetParam().folder), list);
    Json expected = GetParam().expected;
    expected.push_back(record("Buds", "headphones", 50, false));
    EXPECT_EQ(list.records, expected);
    // The computer's battery is not entered in seen; that set keeps only the name given to append.
    EXPECT_EQ(list.seen, std::set<std::string>{"Buds"});
}

// A charge above full is limited to 100, unlike the oversized pmset level, which is dropped. A
// computer without a battery and a folder that does not exist give the same result: no record, no
// error, and the buds untouched.
INSTANTIATE_TEST_SUITE_P(
    Battery, PowerSupply,
    ::testing::Values(PowerSupplyCase{"capacity_and_not_a_device_battery", "power_supply_laptop", Json::array({record("MacBook", "laptop", 92, false)})},
                      PowerSupplyCase{"charge_now_over_full", "power_supply_80", Json::array({record("MacBook", "laptop", 80, true)})},
                      PowerSupplyCase{"energy_above_full_stops_at_100", "power_supply_over_full", Json::array({record("MacBook", "laptop", 100, false)})},
                      PowerSupplyCase{"desktop", "power_supply_desktop", Json::array()},
                      PowerSupplyCase{"missing_folder", "no_such_folder", Json::array()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pallimor
