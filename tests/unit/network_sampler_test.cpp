// Rates from byte counters, the one-minute history, and which interfaces count.
#include "features/stats/network_sampler.h"
#include "core/lan_address.h"
#include "platform/linux/link_counters.h"

#include "core/files.h"
#include "running_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <new>

// Allocations made on the thread that counts them: the sampler runs every second for the
// life of the service and must leave the allocator alone.
namespace {
thread_local bool countingAllocations = false;
thread_local size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (countingAllocations) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace pallimor {
namespace {

// Allocations made by `work` on this thread.
template <typename F>
size_t allocationsOf(F&& work) {
    allocations = 0;
    countingAllocations = true;
    work();
    countingAllocations = false;
    return allocations;
}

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
    EXPECT_EQ(sampler.snapshot().dump(), R"({"rx":0,"tx":0,"history":[]})");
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
    // The newest 60, oldest first, however often the ring went round.
    for (size_t i = 0; i < 60; ++i) EXPECT_DOUBLE_EQ(net["history"][i].get<double>(), double(11 + i)) << i;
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

TEST(NetworkSampler, AddingARowAllocatesNothing) {
    NetworkSampler sampler;
    auto start = std::chrono::steady_clock::time_point{} + 1h;
    // Past the first, the filling and the sliding of the history alike.
    size_t made = allocationsOf([&] {
        for (int k = 0; k < 130; ++k) sampler.add({uint64_t(k) * 1000, uint64_t(k) * 10}, start + k * 1s);
    });
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(sampler.snapshot()["history"].size(), 60u);
}

// Two interfaces that count, loopback and a bridge that do not, with counters past 32 bits.
constexpr const char* kProcNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
    "    lo: 184159222  157286    0    0    0     0          0         0 184159222  157286    0    0    0     0       0          0\n"
    "  eth0: 5000000000    6676    0    0    0     0          0         0   323415    3858    0    0    0     0       0          0\n"
    "docker0:    1000       7    0    0    0     0          0         0     2000      12    0    0    0     0       0          0\n"
    "wlp2s0:     500       3    0    0    0     0          0         0      585       4    0    0    0     0       0          0\n";

TEST(NetworkSampler, SumsTheLanInterfacesOfTheKernelsTable) {
    auto sum = sumLanCounters(kProcNetDev);
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->rx, 5'000'000'500u);
    EXPECT_EQ(sum->tx, 324'000u);
    // Only loopback: a reading of zero; no interface line at all, or a cut one: no reading.
    auto onlyLoopback = sumLanCounters(std::string_view(kProcNetDev).substr(0, std::string_view(kProcNetDev).find("  eth0")));
    ASSERT_TRUE(onlyLoopback);
    EXPECT_EQ(onlyLoopback->rx, 0u);
    EXPECT_FALSE(sumLanCounters(""));
    EXPECT_FALSE(sumLanCounters("Inter-|   Receive\n  eth0: 12 3 0\n"));
}

TEST(NetworkSampler, EachReadSeesTheFileAsItIsNowWithoutAllocating) {
    test::TempFolder folder;
    auto file = folder.path() / "dev";
    auto rewrite = [&](const std::string& text) { std::ofstream(file, std::ios::trunc) << text; };  // same file, as /proc's
    rewrite(kProcNetDev);
    LinkCounters counters(file);
    ASSERT_EQ(counters.read()->rx, 5'000'000'500u);

    std::string later = kProcNetDev;
    later.replace(later.find("5000000000"), 10, "6000000000");
    rewrite(later);
    std::optional<ByteCounters> read;
    EXPECT_EQ(allocationsOf([&] { read = counters.read(); }), 0u);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rx, 6'000'000'500u);

    // A table longer than the buffer the reader started with is read whole.
    std::string many(later);
    for (int i = 0; i < 100; ++i) many += "  eth" + std::to_string(i + 1) + ":       1       1    0    0    0     0          0         0        1       1    0    0    0     0       0          0\n";
    rewrite(many);
    EXPECT_EQ(counters.read()->rx, 6'000'000'600u);
    EXPECT_FALSE(LinkCounters(folder.path() / "missing").read());
}

TEST(NetworkSampler, ReadsThisMachinesCounters) {
    // The kernel's table is always readable here; the sum only needs to exist.
    EXPECT_TRUE(LinkCounters().read().has_value());
}

}  // namespace
}  // namespace pallimor
