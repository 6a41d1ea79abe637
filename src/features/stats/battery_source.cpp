#include "features/stats/battery_source.h"

namespace pallimor {

nlohmann::ordered_json surveyBatteries(const BatterySources& sources) {
    BatteryList list;
    for (const auto& source : sources) source->addTo(list);
    return std::move(list.records);
}

}  // namespace pallimor
