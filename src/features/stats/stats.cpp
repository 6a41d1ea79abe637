#include "features/stats/stats.h"

#include "core/tool_runner.h"
#include "features/stats/battery_rules.h"
#include "features/stats/computer_name.h"

#include <boost/asio/post.hpp>

#include <future>

namespace pallimor {

namespace {

double millisecondsSince1970() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The tool's standard output when it exits with status 0 within the time; nothing otherwise.
std::optional<std::string> outputOf(const std::string& tool, const std::vector<std::string>& arguments,
                                    std::optional<double> timeoutSeconds) {
    ToolCommand command{.program = tool, .arguments = arguments};
    if (timeoutSeconds)
        command.timeout = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(*timeoutSeconds));
    auto result = runTool(command);
    if (!result.succeeded()) return std::nullopt;
    return std::move(result.text);
}

}  // namespace

Stats::Stats(StatsConfig config) : config_(std::move(config)) {}

Stats::~Stats() {
    // Nothing may fire once the fields are going away: cancel on the queue itself, then
    // let the background work finish (it only posts to the queue, which still runs).
    std::promise<void> stopped;
    queue_.post([this, &stopped] {
        stopping_ = true;
        networkTimer_.cancel();
        batteryTimer_.cancel();
        speedTimer_.cancel();
        stopped.set_value();
    });
    stopped.get_future().wait();
    background_.join();
    // The background work's last posts must have run before the fields go.
    std::promise<void> drained;
    queue_.post([&drained] { drained.set_value(); });
    drained.get_future().wait();
}

void Stats::start() {
    queue_.post([this] {
        networkTimer_.expires_at(std::chrono::steady_clock::now());
        repeat(networkTimer_, config_.networkPeriod, &Stats::sampleNetwork);
        batteryTimer_.expires_at(std::chrono::steady_clock::now());
        repeat(batteryTimer_, config_.batteryPeriod, &Stats::refreshBatteries);
        speedTimer_.expires_after(config_.firstSpeedTest);
        speedTimer_.async_wait([this](const boost::system::error_code& error) {
            if (!error && !stopping_) runSpeedTest();
        });
    });
}

// Runs `work` when `timer` expires and then every `period`, measured from the first run
// so the beat does not drift (after a suspend it picks up from now, without a burst).
void Stats::repeat(boost::asio::steady_timer& timer, std::chrono::milliseconds period, void (Stats::*work)()) {
    timer.async_wait([this, &timer, period, work](const boost::system::error_code& error) {
        if (error || stopping_) return;
        (this->*work)();
        auto now = std::chrono::steady_clock::now();
        auto next = timer.expiry() + period;
        timer.expires_at(next < now ? now + period : next);
        repeat(timer, period, work);
    });
}

void Stats::sampleNetwork() {
    if (auto counters = readByteCounters()) network_.add(*counters, std::chrono::steady_clock::now());
}

void Stats::refreshBatteries() {
    if (surveying_) return;  // a tool that hangs must not pile surveys up behind it
    surveying_ = true;
    boost::asio::post(background_, [this] {
        auto records = surveyBatteries(config_.batteries);
        queue_.post([this, records = std::move(records)]() mutable {
            surveying_ = false;
            batteries_ = std::move(records);
        });
    });
}

void Stats::runSpeedTest() {
    queue_.post([this] {
        if (testing_ || stopping_) return;  // one test at a time
        testing_ = true;
        boost::asio::post(background_, [this] {
            auto command = speedCommand(config_.speed);
            std::optional<nlohmann::ordered_json> result;
            if (auto output = outputOf(command.tool, command.arguments, config_.speed.timeoutSeconds)) {
                result = command.networkQuality ? readNetworkQuality(*output, millisecondsSince1970())
                                                : readSpeedtestCli(*output, millisecondsSince1970());
            }
            queue_.post([this, result = std::move(result)]() mutable {
                testing_ = false;
                if (result) speed_ = std::move(*result);
            });
        });
    });
}

nlohmann::ordered_json Stats::snapshot() {
    auto build = [this] {
        auto speed = speed_;
        speed["running"] = testing_;
        return nlohmann::ordered_json{{"net", network_.snapshot()},
                                      {"speed", std::move(speed)},
                                      {"batteries", batteries_},
                                      {"mac", computerName(config_.machineInfo)}};
    };
    if (queue_.runningHere()) return build();
    std::promise<nlohmann::ordered_json> answer;
    queue_.post([&] { answer.set_value(build()); });
    return answer.get_future().get();
}

std::optional<std::string> Stats::run(const std::string& path, const std::vector<std::string>& arguments,
                                      std::optional<double> timeoutSeconds) {
    return outputOf(path, arguments, timeoutSeconds);
}

std::string Stats::kind(std::string_view name, std::optional<std::string_view> minorType) {
    return deviceKind(name, minorType);
}

std::string Stats::shortName(std::string_view name) { return pallimor::shortName(name); }

}  // namespace pallimor
