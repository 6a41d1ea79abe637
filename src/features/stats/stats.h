#pragma once
// The statistics the phone's Stats view shows: network rates with a one-minute history,
// the last internet speed test, and the batteries of the computer and its accessories.
// Everything is gathered in the background on the "stats" queue; snapshot() hands out a
// consistent copy.

#include "core/serial_queue.h"
#include "features/stats/battery_survey.h"
#include "features/stats/network_sampler.h"
#include "features/stats/speed_test.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pallimor {

struct StatsConfig {
    SpeedTools speed;
    BatteryTools batteries;
    std::filesystem::path machineInfo = "/etc/machine-info";  // for the computer's pretty name
    std::chrono::milliseconds networkPeriod{1000};
    std::chrono::milliseconds batteryPeriod{60000};
    std::chrono::milliseconds firstSpeedTest{5000};  // after start()
};

class Stats {
public:
    explicit Stats(StatsConfig config = {});
    // Stops the timers and waits for a speed test or battery survey still running.
    ~Stats();
    Stats(const Stats&) = delete;
    Stats& operator=(const Stats&) = delete;

    // Starts the network sampler and the battery survey (both at once, then every
    // period) and schedules the first speed test. Call once.
    void start();

    // {"net": {"rx", "tx", "history"}, "speed": {…, "running"}, "batteries": [...],
    //  "mac": name}. Waits for the "stats" queue.
    nlohmann::ordered_json snapshot();

    // Starts a speed test in the background unless one is running; returns at once. A
    // failed test keeps the previous result.
    void runSpeedTest();

    // The child-process runner the whole service shares; see process_runner.h.
    static std::optional<std::string> run(const std::string& path, const std::vector<std::string>& arguments,
                                          std::optional<double> timeoutSeconds = std::nullopt);
    static std::string kind(std::string_view name, std::optional<std::string_view> minorType = std::nullopt);
    static std::string shortName(std::string_view name);

private:
    void sampleNetwork();
    void refreshBatteries();
    void repeat(boost::asio::steady_timer& timer, std::chrono::milliseconds period, void (Stats::*work)());

    const StatsConfig config_;
    SerialQueue queue_{"stats"};

    // Owned by queue_: read and written only there.
    NetworkSampler network_;
    nlohmann::ordered_json speed_ = nlohmann::ordered_json::object();
    bool testing_ = false;
    bool surveying_ = false;  // a battery survey is on its way
    nlohmann::ordered_json batteries_ = nlohmann::ordered_json::array();
    boost::asio::steady_timer networkTimer_{queue_.executor()};
    boost::asio::steady_timer batteryTimer_{queue_.executor()};
    boost::asio::steady_timer speedTimer_{queue_.executor()};
    bool stopping_ = false;

    // Child processes (the speed-test tool, the battery tools) run here, never on queue_.
    boost::asio::thread_pool background_{2};
};

}  // namespace pallimor
