// The Stats object with fake tools, chosen as the program chooses the real ones: speed
// tests, the battery survey and the timers.
#include "features/stats/stats.h"

#include "core/files.h"
#include "eventually.h"
#include "fake_tool.h"
#include "platform/backends.h"
#include "running_program.h"

#include "shared_threads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>

namespace pallimor {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::fixture;
using test::shellQuoted;
using test::writeTool;

// The snapshot as GET /stats gets it, waited for here.
Json snapshotOf(Stats& stats) {
    // The callback holds a reference to a promise on this stack frame, which works because get()
    // returns only after the callback has set the value. Calling this from the stats queue itself
    // would block the very queue that has to answer.
    std::promise<Json> answer;
    stats.snapshot([&answer](Json snapshot) { answer.set_value(std::move(snapshot)); });
    return answer.get_future().get();
}

// The snapshot once `done` holds for it, or the last one seen (the results land on the
// stats queue from a background thread, with nothing to wait on from outside).
Json waitFor(Stats& stats, const std::function<bool(const Json&)>& done) {
    Json latest;
    // The assignment inside the condition keeps each snapshot before judging it, so after a
    // time-out the caller still gets the last state. The result of the wait is dropped here:
    // callers must check the returned snapshot themselves.
    test::eventually([&] { return done(latest = snapshotOf(stats)); });
    return latest;
}

// Every tool and source in `tools` (those written before the call), the computer's
// battery from a fixture folder.
StatsBackends fakeBackends(const std::filesystem::path& tools,
                           std::chrono::milliseconds batteryToolTimeout = kBatteryToolTimeout) {
    SystemPaths paths;
    paths.systemProfiler = (tools / "system_profiler").string();
    paths.pmset = (tools / "pmset").string();
    paths.ioreg = (tools / "ioreg").string();
    paths.upower = (tools / "upower").string();
    paths.powerSupplyFolder = fixture("power_supply_80");
    paths.networkQuality = (tools / "networkQuality").string();
    paths.speedtestCli = (tools / "speedtest-cli").string();
    paths.speedTestTimeout = std::chrono::seconds(10);
    paths.batteryToolTimeout = batteryToolTimeout;
    return chooseStatsBackends(paths);
}

// No timers until start(): only what a test asks for happens.
StatsConfig quietConfig(const std::filesystem::path& tools) {
    StatsConfig config;
    // The file exists only if a test writes it, which it must do before start().
    config.machineInfo = tools / "machine-info";
    return config;
}

// Also true before a speed test has begun, so a caller that waits on this alone needs another sign
// that its test really ran.
bool finished(const Json& snapshot) { return !snapshot["speed"]["running"].get<bool>(); }

TEST(Stats, SpeedTestResultAndAFailureKeepingIt) {
    test::TempFolder tools;
    test::writeToolPrinting(tools.path(), "speedtest-cli", "--json", fixture("speedtest_cli_json_macos_us.json"));
    Stats stats(fakeBackends(tools.path()), test::sharedThreads().network(), test::sharedThreads().workers(), quietConfig(tools.path()));
    EXPECT_EQ(snapshotOf(stats)["speed"], (Json{{"running", false}}));

    stats.runSpeedTest();
    // Waits for "at" and not for "running" to be false: the object starts with "running" false and
    // nothing else, so only a stored result brings this key.
    auto first = waitFor(stats, [](const Json& s) { return s["speed"].contains("at"); })["speed"];
    EXPECT_DOUBLE_EQ(first["down"].get<double>(), 62.73997993993792);
    EXPECT_DOUBLE_EQ(first["up"].get<double>(), 11.754874487030044);
    EXPECT_DOUBLE_EQ(first["ping"].get<double>(), 15.015);
    EXPECT_FALSE(first["running"].get<bool>());

    // Three ways to fail: a non-zero exit, a clean exit with text that is not JSON, and a clean
    // exit with no output at all.
    for (const char* failure : {"echo 'Cannot retrieve speedtest configuration' >&2; exit 1", "echo not json", "exit 0"}) {
        // The new script replaces the old one at the same path, so the Stats object built above
        // runs it without being made anew.
        writeTool(tools.path(), "speedtest-cli", std::string("echo run >> ") + shellQuoted((tools.path() / "runs").string()) + "\n" + failure);
        // Must come before the next request. Otherwise the file from the previous round would
        // satisfy the wait below before this round's tool had run.
        std::filesystem::remove(tools.path() / "runs");
        stats.runSpeedTest();
        // The tool creates the file while the test is still running, so the file together with a
        // false "running" means this round has ended.
        auto after = waitFor(stats, [&](const Json& s) { return std::filesystem::exists(tools.path() / "runs") && finished(s); });
        // Compares the whole object, "at" included: a failure may neither clear the numbers nor
        // move the time of the last good result.
        EXPECT_EQ(after["speed"], first) << failure;
    }
}

TEST(Stats, NetworkQualityWinsWhereItExistsAndOnlyOneTestRunsAtATime) {
    test::TempFolder tools;
    auto release = tools.path() / "release";
    auto runs = tools.path() / "runs";
    // Opening a named pipe for reading blocks until someone opens it for writing, which is what
    // holds the tool in its cat.
    ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
    // The tool stays running until the test opens the pipe, so the second request meets a running test.
    writeTool(tools.path(), "networkQuality",
              "[ \"$*\" = -c ] || exit 2\necho run >> " + shellQuoted(runs.string()) + "\ncat " + shellQuoted(release.string()) +
                  " > /dev/null\necho '{\"dl_throughput\": 8000000, \"ul_throughput\": 4000000}'");
    test::writeToolPrinting(tools.path(), "speedtest-cli", "--json", fixture("speedtest_cli_json_macos_us.json"));
    Stats stats(fakeBackends(tools.path()), test::sharedThreads().network(), test::sharedThreads().workers(), quietConfig(tools.path()));

    stats.runSpeedTest();
    stats.runSpeedTest();
    // The tool itself may not have started yet, but the request must already show as running in
    // the next snapshot.
    EXPECT_TRUE(snapshotOf(stats)["speed"]["running"].get<bool>());
    // If the tool never started, the open below would wait for ever for a reader, so the test
    // gives up here instead.
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(runs); }));
    std::ofstream(release) << "go\n";  // blocks until the tool reads
    auto done = waitFor(stats, finished)["speed"];
    // Bits per second become megabits: 8000000 / 1000000 = 8.0, and 4000000 gives 4.0.
    EXPECT_EQ(done["down"], 8.0);
    EXPECT_EQ(done["up"], 4.0);
    // The speedtest-cli fixture carries a ping of 15.015, so a ping here would mean that the wrong
    // tool had been used.
    EXPECT_FALSE(done.contains("ping"));
    // A second run would have appended another line and left "run\nrun\n".
    EXPECT_EQ(readFile(runs), "run\n");
}

TEST(Stats, StopEndsARunningSpeedTestAtOnce) {
    test::TempFolder tools;
    auto started = tools.path() / "started";
    // exec turns the shell into the sleep, so the process that has to be ended is the tool itself.
    writeTool(tools.path(), "speedtest-cli", "touch " + shellQuoted(started.string()) + "\nexec sleep 30");
    Stats stats(fakeBackends(tools.path()), test::sharedThreads().network(), test::sharedThreads().workers(), quietConfig(tools.path()));
    stats.runSpeedTest();
    // Makes sure that stop() meets a running tool and not a request still waiting its turn.
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(started); }));
    auto start = std::chrono::steady_clock::now();
    stats.stop();
    // Well under both the 30 s sleep and the 10 s speed test time-out, so neither of them can be
    // what ended the tool.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Stats, ABatteryToolThatHangsOnceDoesNotEmptyTheListForGood) {
    test::TempFolder tools;
    auto hung = tools.path() / "hung-once";
    // The marker is created before the sleep, so the first call hangs and later calls find it and
    // print the dump.
    writeTool(tools.path(), "upower",
              "if [ ! -e " + shellQuoted(hung.string()) + " ]; then touch " + shellQuoted(hung.string()) +
                  "; exec sleep 200; fi\n[ \"$*\" = --dump ] || exit 2\nexec cat " +
                  shellQuoted(fixture("CONSTRUCTED_upower_dump_laptop_plus_bt_devices.txt").string()));
    auto config = quietConfig(tools.path());
    // A short period brings the next survey soon after the hung one, which the 300 ms tool
    // time-out ends. The other two timers are put off by an hour to stay out of the way.
    config.batteryPeriod = 200ms;
    config.networkPeriod = 1h;
    config.firstSpeedTest = 1h;
    Stats stats(fakeBackends(tools.path(), 300ms), test::sharedThreads().network(), test::sharedThreads().workers(), config);
    stats.start();
    // Looks for a device from the UPower dump and not just for a filled list, because the
    // computer's own battery comes from a different source.
    auto hasUPowerDevice = [](const Json& s) {
        for (const auto& record : s["batteries"])
            if (record["name"] == "MX Keys") return true;
        return false;
    };
    EXPECT_TRUE(hasUPowerDevice(waitFor(stats, hasUPowerDevice)));
    // Shows that the hanging branch was really taken; without it the test could pass on good
    // answers alone.
    EXPECT_TRUE(std::filesystem::exists(hung));
}

TEST(Stats, SurveyMergesEverySourceInOrder) {
    test::TempFolder tools;
    test::writeToolPrinting(tools.path(), "system_profiler", "SPBluetoothDataType -json",
                            fixture("CONSTRUCTED_system_profiler_bt_json_airpods_mouse_keyboard.json"));
    test::writeToolPrinting(tools.path(), "pmset", "-g accps", fixture("CONSTRUCTED_pmset_accps_laptop_charging_mouse_keyboard.txt"));
    test::writeToolPrinting(tools.path(), "ioreg", "-r -k BatteryPercent -a", fixture("CONSTRUCTED_ioreg_battery_percent.plist"));
    test::writeToolPrinting(tools.path(), "upower", "--dump", fixture("CONSTRUCTED_upower_dump_laptop_plus_bt_devices.txt"));
    auto config = quietConfig(tools.path());
    // With a period of an hour, the list can fill within the test only if start() itself sets off
    // a survey.
    config.batteryPeriod = 1h;
    config.networkPeriod = 1h;
    config.firstSpeedTest = 1h;
    std::ofstream(tools.path() / "machine-info") << "PRETTY_HOSTNAME=\"Anna's \\\"Desk\\\"\"\n";
    Stats stats(fakeBackends(tools.path()), test::sharedThreads().network(), test::sharedThreads().workers(), config);
    // Before the first survey the list is an empty array, not null or missing.
    EXPECT_EQ(snapshotOf(stats)["batteries"], Json::array());
    stats.start();

    auto snapshot = waitFor(stats, [](const Json& s) { return !s["batteries"].empty(); });
    // Builds the four keys shared by the usual records. The headphones with a "case" level are
    // written out below because they have a fifth.
    auto record = [](const char* name, const char* kind, int level, bool charging) {
        return Json{{"name", name}, {"kind", kind}, {"level", level}, {"charging", charging}};
    };
    // Arrays compare position by position, so this checks the order of the merged sources as well
    // as their records.
    EXPECT_EQ(snapshot["batteries"],
              Json::array({record("MacBook", "laptop", 80, true),
                           Json{{"name", "AirPods Pro di Test"}, {"kind", "headphones"}, {"level", 96}, {"charging", false}, {"case", 18}},
                           record("Magic Mouse", "mouse", 55, false),
                           record("Magic Keyboard with Touch ID", "keyboard", 73, true),
                           record("Magic Keyboard with Numeric Keypad", "keyboard", 68, false),
                           record("Magic Mouse", "mouse", 75, false),  // a different full name from pmset's
                           record("DA V2 Pro", "mouse", 93, false),
                           record("MX Keys", "keyboard", 50, false),
                           record("WH-1000XM4", "headphones", 70, false)}));
    // The outer quotes of the value are dropped and each backslash before an inner quote is
    // removed, so \"Desk\" in the file becomes "Desk" with plain quotes.
    EXPECT_EQ(snapshot["mac"], "Anna's \"Desk\"");
    EXPECT_EQ(snapshot["net"], (Json{{"rx", 0}, {"tx", 0}, {"history", Json::array()}}));
}

// The stats queue runs on the network threads.
TEST(Stats, SnapshotIsAnsweredOnTheStatsQueueNotTheCallers) {
    test::TempFolder tools;
    Stats stats(fakeBackends(tools.path()), test::sharedThreads().network(), test::sharedThreads().workers(), quietConfig(tools.path()));
    std::promise<std::string> thread;
    stats.snapshot([&thread](Json) {
        // Linux limits a thread name to 16 bytes with its closing zero, so this buffer holds any
        // name.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread.set_value(name);
    });
    EXPECT_THAT(thread.get_future().get(), ::testing::StartsWith("net-"));
}

TEST(Stats, SamplerFillsTheHistoryEveryPeriod) {
    test::TempFolder tools;
    auto config = quietConfig(tools.path());
    // Sixty rows at 20 ms each take about 1.2 s to gather.
    config.networkPeriod = 20ms;
    config.batteryPeriod = 1h;
    config.firstSpeedTest = 1h;
    Stats stats(fakeBackends(tools.path()), test::sharedThreads().network(), test::sharedThreads().workers(), config);
    stats.start();
    auto snapshot = waitFor(stats, [](const Json& s) { return s["net"]["history"].size() == 60; });
    // Repeats the condition of the wait so that, if the wait ran out, the failure shows how many
    // rows there were.
    EXPECT_EQ(snapshot["net"]["history"].size(), 60u);
    EXPECT_EQ(snapshot["speed"], (Json{{"running", false}}));
    // This test writes no machine-info file, so the name has to come from elsewhere and still must
    // not be empty.
    EXPECT_NE(snapshot["mac"], "");
}

}  // namespace
}  // namespace pallimor
