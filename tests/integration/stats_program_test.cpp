// GET /stats and POST /speedtest on the running program, with fake tools first on PATH.
#include "core/files.h"
#include "eventually.h"
#include "fake_tool.h"
#include "running_program.h"
#include "upower_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace pallimor::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

Json stats(const RunningProgram& program) {
    auto reply = httpGet(program.port(), "/stats?k=" + program.accessCode());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Json::parse(reply.body, nullptr, false);
}

size_t lines(const std::filesystem::path& file) {
    auto text = readFile(file).value_or("");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// /stats once `done` holds for it, or the last one seen (the speed test runs on in the
// background).
Json waitFor(const RunningProgram& program, const std::function<bool(const Json&)>& done) {
    Json latest;
    eventually([&] { return done(latest = stats(program)); }, 20s);
    return latest;
}

TEST(StatsProgram, FreshSnapshotThenOneSpeedTestAtATime) {
    TempFolder tools;
    auto release = tools.path() / "release";
    auto runs = tools.path() / "runs";
    ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
    // Each run waits until the test writes to the pipe, so requests meet a running test.
    writeTool(tools.path(), "speedtest-cli",
              "[ \"$*\" = --json ] || exit 2\necho run >> " + shellQuoted(runs.string()) + "\ncat " + shellQuoted(release.string()) +
                  " > /dev/null\nexec cat " + shellQuoted(fixture("speedtest_cli_json_macos_us.json").string()));
    writeToolPrinting(tools.path(), "upower", "--dump", fixture("CONSTRUCTED_upower_dump_laptop_plus_bt_devices.txt"));
    const auto started = std::chrono::steady_clock::now();
    // No system bus: the tool is what there is.
    RunningProgram program({}, {}, {{"PATH", tools.path().string() + ":" + std::getenv("PATH")},
                                    {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (tools.path() / "no-bus").string()}});

    auto fresh = stats(program);
    // Nothing is measured in the first second, then a row a second: a busy machine may
    // answer after a few rows, never after more than the seconds since the start.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    if (fresh["net"]["history"].empty())
        EXPECT_EQ(fresh["net"], Json::parse(R"({"rx":0,"tx":0,"history":[]})"));
    else
        EXPECT_LE(fresh["net"]["history"].size(), size_t(seconds.count())) << "after " << seconds.count() << " s";
    // No result yet; on a busy machine the first test may already have begun.
    EXPECT_EQ(fresh["speed"].size(), 1u) << fresh["speed"];
    EXPECT_TRUE(fresh["speed"]["running"].is_boolean());
    EXPECT_EQ(fresh["music"], Json::object());
    EXPECT_TRUE(fresh["batteries"].is_array());
    EXPECT_TRUE(fresh["mac"].is_string());

    // The first test starts by itself a few seconds after start-up.
    auto running = waitFor(program, [&](const Json& s) { return s["speed"]["running"] == true && lines(runs) == 1; });
    ASSERT_EQ(running["speed"]["running"], true);
    EXPECT_EQ(running["speed"].size(), 1u);
    auto again = httpPost(program.port(), "/speedtest?k=" + program.accessCode(), "");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, "ok");
    std::ofstream(release) << "go\n";
    auto first = waitFor(program, [](const Json& s) { return s["speed"]["running"] == false; });
    EXPECT_DOUBLE_EQ(first["speed"]["down"].get<double>(), 62.73997993993792);
    EXPECT_EQ(lines(runs), 1u);

    // Two requests in a row start one test.
    EXPECT_EQ(httpPost(program.port(), "/speedtest?k=" + program.accessCode(), "").body, "ok");
    EXPECT_EQ(httpPost(program.port(), "/speedtest?k=" + program.accessCode(), "").body, "ok");
    ASSERT_TRUE(eventually([&] { return lines(runs) == 2; }, 20s));
    std::ofstream(release) << "go\n";
    auto second = waitFor(program, [](const Json& s) { return s["speed"]["running"] == false; });
    EXPECT_GT(second["speed"]["at"].get<double>(), first["speed"]["at"].get<double>());
    EXPECT_EQ(lines(runs), 2u);

    // The survey ran at start-up with the UPower tool found on PATH.
    auto names = second["batteries"].dump();
    EXPECT_NE(names.find("\"WH-1000XM4\""), std::string::npos) << names;

    EXPECT_EQ(httpGet(program.port(), "/speedtest?k=" + program.accessCode()).status, 404);
    EXPECT_EQ(httpGet(program.port(), "/stats").status, 403);
}

// With UPower on the system bus the survey asks it there, and no upower program runs.
TEST(StatsProgram, BatteriesFromUPowerOnTheBusWithoutItsTool) {
    TempFolder tools;
    auto runs = tools.path() / "upower-runs";
    writeTool(tools.path(), "upower", "echo run >> " + shellQuoted(runs.string()) + "\nexec cat " +
                                          shellQuoted(fixture("CONSTRUCTED_upower_dump_laptop_plus_bt_devices.txt").string()));
    PrivateSystemBus bus;
    StandInUPower upower;
    upower.add("mouse_dev_1", {{"Model", "Anna’s Magic Mouse"}, {"Type", 5}, {"IsPresent", true}, {"Percentage", 45.0}, {"State", 2}});
    RunningProgram program({}, {}, {{"PATH", tools.path().string() + ":" + std::getenv("PATH")}, {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});

    // After the computer's own battery, where it has one.
    auto snapshot = waitFor(program, [](const Json& s) { return !s["batteries"].empty() && s["batteries"].back()["kind"] != "laptop"; });
    EXPECT_EQ(snapshot["batteries"].back(), Json::parse(R"({"name":"Magic Mouse","kind":"mouse","level":45,"charging":false})"));
    EXPECT_FALSE(std::filesystem::exists(runs)) << "the upower tool ran";
}

}  // namespace
}  // namespace pallimor::test
