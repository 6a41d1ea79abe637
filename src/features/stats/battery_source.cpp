#include "features/stats/battery_source.h"

namespace pallimor {

std::string toolOutput(const std::string& tool, std::vector<std::string> arguments) {
    auto result = runTool({.program = tool, .arguments = std::move(arguments)});
    return result.succeeded() ? std::move(result.text) : std::string();
}

nlohmann::ordered_json surveyBatteries(const BatterySources& sources) {
    BatteryList list;
    for (const auto& source : sources) source->addTo(list);
    return std::move(list.records);
}

}  // namespace pallimor
