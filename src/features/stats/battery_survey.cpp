/*
 * Feeds each tool's output, or an empty text if the tool failed, to its parser, all working on one
 * list.
 */
#include "features/stats/battery_survey.h"

#include "core/tool_runner.h"
#include "features/stats/battery_sources.h"

namespace pallimor {

nlohmann::ordered_json surveyBatteries(const BatteryTools& tools) {
    BatteryList list;
    auto output = [](const std::string& tool, const std::vector<std::string>& arguments) {
        auto result = runTool({.program = tool, .arguments = arguments});
        return result.succeeded() ? std::move(result.text) : std::string();
    };
    // Runs first because it fills the kinds that knownKind() looks up for later sources.
    addProfilerBatteries(output(tools.systemProfiler, {"SPBluetoothDataType", "-json"}), list);
    // Runs second, yet its records go to the front.
    addComputerBatteries(tools.powerSupplyFolder, list);
    addPmsetBatteries(output(tools.pmset, {"-g", "accps"}), list);
    addRegistryBatteries(output(tools.ioreg, {"-r", "-k", "BatteryPercent", "-a"}), list);
    addUPowerBatteries(output(tools.upower, {"--dump"}), list);
    return std::move(list.records);
}

}  // namespace pallimor
