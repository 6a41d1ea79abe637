#pragma once
// The statistics the phone's Stats view shows: network rates with a one-minute history,
// the last internet speed test, and the batteries of the computer and its accessories.
// Everything is gathered in the background and kept on the "stats" queue (short work, on
// the threads of `network`), which also answers snapshots, so no caller ever waits for it.
// The speed test and the battery tools run on queues of their own on the worker pool.

#include "core/serial_queue.h"
#include "core/worker_pool.h"
#include "features/stats/network_sampler.h"
#include "features/stats/stats_backends.h"

#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>

namespace pallimor {

struct StatsConfig {
    std::filesystem::path machineInfo = "/etc/machine-info";  // for the computer's pretty name
    std::chrono::milliseconds networkPeriod{1000};
    std::chrono::milliseconds batteryPeriod{60000};
    std::chrono::milliseconds firstSpeedTest{5000};  // after start()
};

class Stats {
public:
    Stats(StatsBackends backends, boost::asio::io_context& network, WorkerPool& workers, StatsConfig config = {});
    // Stops first when stop() has not been called.
    ~Stats();
    Stats(const Stats&) = delete;
    Stats& operator=(const Stats&) = delete;

    // Starts the network sampler and the battery survey (both at once, then every
    // period) and schedules the first speed test. Call once.
    void start();
    // Ends a speed test or battery survey still running and waits for it; nothing runs
    // afterwards. A second call does nothing more.
    void stop();

    // Calls `answer` on the "stats" queue with {"net": {"rx", "tx", "history"},
    // "speed": {…, "running"}, "batteries": [...], "mac": name}.
    void snapshot(std::function<void(nlohmann::ordered_json)> answer);

    // Starts a speed test in the background unless one is running; returns at once. A
    // failed test keeps the previous result.
    void runSpeedTest();

private:
    void sampleNetwork();
    void refreshBatteries();
    void repeat(boost::asio::steady_timer& timer, std::chrono::milliseconds period, void (Stats::*work)());

    const StatsBackends backends_;
    const StatsConfig config_;
    SerialQueue queue_;
    SerialQueue speedTests_;  // child processes wait there, never on queue_
    SerialQueue surveys_;

    // Owned by queue_: read and written only there.
    NetworkSampler network_;
    nlohmann::ordered_json speed_ = nlohmann::ordered_json::object();
    bool testing_ = false;
    bool surveying_ = false;  // a battery survey is on its way
    nlohmann::ordered_json batteries_ = nlohmann::ordered_json::array();
    boost::asio::steady_timer networkTimer_{queue_.executor()};
    boost::asio::steady_timer batteryTimer_{queue_.executor()};
    boost::asio::steady_timer speedTimer_{queue_.executor()};
};

}  // namespace pallimor
