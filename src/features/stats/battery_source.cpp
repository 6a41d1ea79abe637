#include "features/stats/battery_source.h"

namespace pallimor {

std::string toolOutput(const std::string& tool, std::vector<std::string> arguments, std::chrono::milliseconds timeout,
                       std::stop_token stop) {
    auto result = runTool({.program = tool, .arguments = std::move(arguments), .timeout = timeout, .stop = std::move(stop)});
    return result.succeeded() ? std::move(result.text) : std::string();
}

nlohmann::ordered_json surveyBatteries(const BatterySources& sources, std::stop_token stop) {
    BatteryList list;
    list.stop = std::move(stop);
    for (const auto& source : sources) source->addTo(list);
    return std::move(list.records);
}

}  // namespace pallimor
