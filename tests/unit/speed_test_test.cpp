// Reading the speed-test tools' answers, and which tool this system gets.
#include "platform/backends.h"
#include "platform/linux/speedtest_cli.h"
#include "platform/macos/network_quality.h"

#include "core/files.h"
#include "fake_tool.h"

#include <gtest/gtest.h>

namespace pallimor {
namespace {

using Json = nlohmann::ordered_json;

// value() throws when the fixture can't be read, so a missing file fails the test and isn't taken
// for an empty answer.
std::string fixtureText(const std::string& name) { return readFile(test::fixture(name)).value(); }

TEST(SpeedTest, SpeedtestCliBitsBecomeMegabits) {
    auto result = readSpeedtestCli(fixtureText("speedtest_cli_json_macos_us.json"), 1700000000123.5);
    ASSERT_TRUE(result);
    // The tool's bits per second are divided by 1e6, so 62739979.9 becomes about 62.74. The
    // expected value is written as the same division to get the same double. The time is the
    // caller's, passed through.
    EXPECT_EQ(*result, (Json{{"down", 62739979.93993792 / 1e6}, {"up", 11754874.487030044 / 1e6}, {"ping", 15.015}, {"at", 1700000000123.5}}));

    auto noUpload = readSpeedtestCli(fixtureText("speedtest_cli_json_no_upload_single_vpn.json"), 1);
    ASSERT_TRUE(noUpload);
    EXPECT_EQ((*noUpload)["up"], 0.0);
}

TEST(SpeedTest, NetworkQualityKeysAndMissingRoundTrip) {
    auto result = readNetworkQuality(fixtureText("networkquality_c_macos27_en1_arrays_trimmed.json"), 5);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Json{{"down", 67.18172}, {"up", 110.664168}, {"ping", 11.239375114440918}, {"at", 5.0}}));

    // A missing round trip leaves ping out of the result, whereas the run without upload above
    // still has up, at 0.
    auto noPing = readNetworkQuality(R"({"dl_throughput": 1000000, "ul_throughput": 2000000})", 7);
    EXPECT_EQ(*noPing, (Json{{"down", 1.0}, {"up", 2.0}, {"at", 7.0}}));
}

TEST(SpeedTest, FailuresGiveNoResult) {
    EXPECT_FALSE(readNetworkQuality(fixtureText("networkquality_c_offline_error_macos12.json"), 1));
    // No text, JSON that isn't an object, and plain words: neither reader may give a result for
    // them.
    for (const char* output : {"", "[1, 2]", "Cannot retrieve speedtest configuration", "42"}) {
        EXPECT_FALSE(readNetworkQuality(output, 1)) << output;
        EXPECT_FALSE(readSpeedtestCli(output, 1)) << output;
    }
}

TEST(SpeedTest, NetworkQualityWhereInstalledElseSpeedtestCli) {
    SystemPaths paths;
    paths.speedtestCli = "speedtest-cli";
    paths.speedTestTimeout = std::chrono::seconds(1);

    // The choice depends on whether the networkQuality path leads to a program; the second half
    // uses /bin/true as one that exists. Only the command is looked at here, and nothing is run.
    paths.networkQuality = "/no/such/networkQuality";
    auto other = chooseSpeedTest(paths);
    EXPECT_EQ(other->command().program, "speedtest-cli");
    EXPECT_EQ(other->command().arguments, std::vector<std::string>{"--json"});
    EXPECT_EQ(other->command().timeout, std::chrono::seconds(1));
    EXPECT_EQ(dynamic_cast<NetworkQuality*>(other.get()), nullptr);

    paths.networkQuality = "/bin/true";
    auto installed = chooseSpeedTest(paths);
    EXPECT_EQ(installed->command().program, "/bin/true");
    EXPECT_EQ(installed->command().arguments, std::vector<std::string>{"-c"});
    EXPECT_NE(dynamic_cast<NetworkQuality*>(installed.get()), nullptr);
}

}  // namespace
}  // namespace pallimor
