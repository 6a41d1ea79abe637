/*
 * Gathers the statistics with timers that run on one serial queue and pushes slow tools onto two
 * others. Each background job follows the same path: a flag set on queue_ marks it as running, the
 * job works on its own queue, and its result is posted back to queue_, which clears the flag and
 * stores the data. Snapshots are answered from queue_ too, so the shared fields need no lock.
 */
#include "features/stats/stats.h"

#include "core/tool_runner.h"
#include "core/computer_name.h"


namespace pallimor {

namespace {

double millisecondsSince1970() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Stats::Stats(StatsBackends backends, boost::asio::io_context& network, WorkerPool& workers, StatsConfig config)
    : backends_(std::move(backends)),
      config_(std::move(config)),
      queue_("stats", network),
      speedTests_("speed-test", workers),
      surveys_("battery-survey", workers) {}

Stats::~Stats() { stop(); }

void Stats::stop() {
    // The tools end first; what they would post back to the queue is then refused.
    speedTests_.stop();
    // queue_ stops last because the jobs on the other two queues post their results to it.
    surveys_.stop();
    queue_.stop();
}

void Stats::start() {
    queue_.post([this] {
        // An expiry of now makes the first run immediate and is the base from which repeat()
        // counts the later ones.
        networkTimer_.expires_at(std::chrono::steady_clock::now());
        repeat(networkTimer_, config_.networkPeriod, &Stats::sampleNetwork);
        batteryTimer_.expires_at(std::chrono::steady_clock::now());
        repeat(batteryTimer_, config_.batteryPeriod, &Stats::refreshBatteries);
        speedTimer_.expires_after(config_.firstSpeedTest);
        speedTimer_.async_wait([this](const boost::system::error_code& error) {
            if (!error) runSpeedTest();
        });
    });
}

// Runs `work` when `timer` expires and then every `period`, measured from the first run
// so the beat does not drift (after a suspend it picks up from now, without a burst).
void Stats::repeat(boost::asio::steady_timer& timer, std::chrono::milliseconds period, void (Stats::*work)()) {
    timer.async_wait([this, &timer, period, work](const boost::system::error_code& error) {
        if (error) return;
        (this->*work)();
        auto now = std::chrono::steady_clock::now();
        auto next = timer.expiry() + period;
        // With a period of 1000 ms, an expiry at 5000 and work done at 5020, the next run is at
        // 6000. If the clock already shows 9000, it is at 10000 and the missed beats are dropped.
        timer.expires_at(next < now ? now + period : next);
        repeat(timer, period, work);
    });
}

void Stats::sampleNetwork() {
    // A failed read adds no sample; the next beat tries again.
    if (auto counters = backends_.network->read()) network_.add(*counters, std::chrono::steady_clock::now());
}

void Stats::refreshBatteries() {
    if (surveying_) return;  // a tool that hangs must not pile surveys up behind it
    surveying_ = true;
    surveys_.post([this] {
        auto records = surveyBatteries(backends_.batteries, surveys_.stopToken());
        queue_.post([this, records = std::move(records)]() mutable {
            // Cleared on queue_, where refreshBatteries() tests it, so a new survey can start only
            // once this one has reported.
            surveying_ = false;
            batteries_ = std::move(records);
        });
    });
}

void Stats::runSpeedTest() {
    // The timer and the HTTP route both call this, so the test of testing_ is moved to queue_
    // whichever thread asks.
    queue_.dispatch([this] {
        if (testing_) return;  // one test at a time
        testing_ = true;
        speedTests_.post([this] {
            const auto& tool = *backends_.speedTest;
            std::optional<nlohmann::ordered_json> result;
            auto command = tool.command();
            command.stop = speedTests_.stopToken();
            // The time is taken after the tool has ended, so "at" marks the end of the test.
            if (auto run = runTool(command); run.succeeded()) result = tool.read(run.text, millisecondsSince1970());
            queue_.post([this, result = std::move(result)]() mutable {
                // Reset after a failure as well, or no later test could start.
                testing_ = false;
                if (result) speed_ = std::move(*result);
            });
        });
    });
}

void Stats::snapshot(std::function<void(nlohmann::ordered_json)> answer) {
    queue_.post([this, answer = std::move(answer)] {
        // The copy keeps "running" out of the stored result. Before the first success it is the
        // only key.
        auto speed = speed_;
        speed["running"] = testing_;
        answer(nlohmann::ordered_json{{"net", network_.snapshot()},
                                      {"speed", std::move(speed)},
                                      {"batteries", batteries_},
                                      {"mac", computerName(config_.machineInfo)}});
    });
}

}  // namespace pallimor
