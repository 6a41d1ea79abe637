#pragma once
// Accessories (mice, keyboards, headsets, …) that UPower knows, from `upower --dump`.

#include "features/stats/battery_source.h"

#include <string>
#include <string_view>

namespace pallimor {

// The dump's peripheral devices; the computer's own supplies are left to power_supply.
void addUPowerBatteries(std::string_view output, BatteryList& list);

// `upower --dump` as a battery source.
std::unique_ptr<BatterySource> upowerBatteries(std::string tool, std::chrono::milliseconds timeout = kBatteryToolTimeout);

}  // namespace pallimor
