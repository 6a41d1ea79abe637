/*
 * The sources run one after another on the caller's thread, so each parser sees what the earlier
 * ones added.
 */
#include "features/stats/battery_source.h"

namespace pallimor {

void ToolBatteries::addTo(BatteryList& list) const {
    // The stop token goes into a copy, leaving the stored command unchanged for the next survey.
    ToolCommand command = command_;
    command.stop = list.stop;
    auto result = runTool(command);
    parse_(result.succeeded() ? std::string_view(result.text) : std::string_view(), list);
}

nlohmann::ordered_json surveyBatteries(const BatterySources& sources, std::stop_token stop) {
    BatteryList list;
    list.stop = std::move(stop);
    for (const auto& source : sources) source->addTo(list);
    return std::move(list.records);
}

}  // namespace pallimor
