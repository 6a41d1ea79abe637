#include "features/stats/battery_survey.h"

#include "features/stats/battery_sources.h"
#include "features/stats/process_runner.h"

namespace pallimor {

nlohmann::ordered_json surveyBatteries(const BatteryTools& tools) {
    BatteryList list;
    auto output = [](const std::string& tool, const std::vector<std::string>& arguments) {
        return runProcess(tool, arguments).value_or(std::string());
    };
    addProfilerBatteries(output(tools.systemProfiler, {"SPBluetoothDataType", "-json"}), list);
    addComputerBatteries(tools.powerSupplyFolder, list);
    addPmsetBatteries(output(tools.pmset, {"-g", "accps"}), list);
    addRegistryBatteries(output(tools.ioreg, {"-r", "-k", "BatteryPercent", "-a"}), list);
    addUPowerBatteries(output(tools.upower, {"--dump"}), list);
    return std::move(list.records);
}

}  // namespace pallimor
