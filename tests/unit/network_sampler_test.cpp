// Rates from byte counters, the one-minute history, and which interfaces count.
#include "features/stats/network_sampler.h"
#include "core/lan_address.h"
#include "platform/linux/link_counters.h"

#include <gtest/gtest.h>

namespace pallimor {
namespace {

using namespace std::chrono_literals;

// Two readings of the byte counters, the seconds between them and the megabits per second expected
// each way. 1,000,000 bytes in 1.0 s are 8,000,000 bits, so 8.0.
struct RateCase {
    const char* name;
    ByteCounters before, now;
    double seconds;
    double down, up;
};

// ctest shows the row's name, not its bytes.
void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

class Rates : public ::testing::TestWithParam<RateCase> {};

TEST_P(Rates, MegabitsPerSecond) {
    // The divisor is the interval handed in: 250,000 bytes over 2.0 s give 1.0, not 2.0.
    auto [down, up] = rates(GetParam().before, GetParam().now, GetParam().seconds);
    EXPECT_DOUBLE_EQ(down, GetParam().down);
    EXPECT_DOUBLE_EQ(up, GetParam().up);
}

// A counter that went backwards makes its own direction 0.0 and leaves the other alone: with
// download falling to 10, the upload's 125,000 bytes still give 1.0. The last row starts at 2^32,
// where a 32-bit difference or sum would lose the high bits.
INSTANTIATE_TEST_SUITE_P(
    Network, Rates,
    ::testing::Values(RateCase{"one_megabyte_in_a_second", {0, 0}, {1'000'000, 125'000}, 1.0, 8.0, 1.0},
                      RateCase{"measured_interval_not_nominal", {500, 500}, {250'500, 500}, 2.0, 1.0, 0.0},
                      RateCase{"download_counter_went_backwards", {4'000'000'000, 1000}, {10, 126'000}, 1.0, 0.0, 1.0},
                      RateCase{"upload_counter_went_backwards", {0, 5000}, {125'000, 0}, 0.5, 2.0, 0.0},
                      RateCase{"sums_past_32_bits", {1ull << 32, 0}, {(1ull << 32) + 125'000, 0}, 1.0, 1.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkSampler, FirstReadingAddsNoRowAndHistoryKeepsTheNewest60) {
    NetworkSampler sampler;
    auto start = std::chrono::steady_clock::time_point{} + 1h;
    // The text is compared exactly, so key order counts, and so does the kind of number: a
    // floating-point zero would print as 0.0.
    EXPECT_EQ(sampler.snapshot().dump(), R"({"rx":0,"tx":0,"history":[]})");
    // A rate needs two readings, so the first one is just the base for the next.
    sampler.add({0, 0}, start);
    EXPECT_EQ(sampler.snapshot().dump(), R"({"rx":0,"tx":0,"history":[]})");

    // Second k downloads k × 125,000 bytes (k Mbit/s) and uploads half of that.
    uint64_t rx = 0, tx = 0;
    for (int k = 1; k <= 70; ++k) {
        rx += uint64_t(k) * 125'000;
        tx += uint64_t(k) * 62'500;
        sampler.add({rx, tx}, start + k * 1s);
    }
    auto net = sampler.snapshot();
    ASSERT_EQ(net["history"].size(), 60u);
    // Seventy rows went in and ten fell off the front, so the oldest one left is second 11.
    EXPECT_DOUBLE_EQ(net["history"].front().get<double>(), 11.0);
    EXPECT_DOUBLE_EQ(net["history"].back().get<double>(), 70.0);
    EXPECT_DOUBLE_EQ(net["rx"].get<double>(), 70.0);
    EXPECT_DOUBLE_EQ(net["tx"].get<double>(), 35.0);
}

TEST(NetworkSampler, ACounterThatGoesBackwardsGivesAZeroRow) {
    NetworkSampler sampler;
    auto start = std::chrono::steady_clock::time_point{} + 1h;
    sampler.add({1'000'000, 1'000'000}, start);
    sampler.add({500, 1'125'000}, start + 1s);  // an interface went away
    sampler.add({125'500, 1'125'000}, start + 2s);
    // The fall to 500 gives 0.0, and 500 becomes the new base: 125,500 - 500 is 125,000 bytes, so
    // the next second reads 1.0.
    EXPECT_EQ(sampler.snapshot()["history"], nlohmann::ordered_json::array({0.0, 1.0}));
    EXPECT_DOUBLE_EQ(sampler.snapshot()["tx"].get<double>(), 0.0);
}

// A prefix alone is not enough: a bare "e" is refused, as are bridges, tunnels and virtual pairs,
// whose traffic could otherwise be counted a second time.
TEST(NetworkSampler, CountsWiredAndWifiInterfacesOnly) {
    for (const char* name : {"en0", "enp3s0", "eth0", "wlan0", "wlp2s0"}) EXPECT_TRUE(isLanInterface(name)) << name;
    for (const char* name : {"lo", "docker0", "br-1a2b", "tun0", "wg0", "virbr0", "veth12", "ifb0", "e"}) EXPECT_FALSE(isLanInterface(name)) << name;
}

TEST(NetworkSampler, ReadsThisMachinesCounters) {
    // The interface list is always readable here; the sum only needs to exist.
    EXPECT_TRUE(LinkCounters().read().has_value());
}

}  // namespace
}  // namespace pallimor
