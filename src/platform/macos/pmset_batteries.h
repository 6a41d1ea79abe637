#pragma once
// The power manager's accessory list (`pmset -g accps`).

#include "features/stats/battery_source.h"

#include <string>
#include <string_view>

namespace pallimor {

// One accessory per line; the computer's own battery is left to its own source.
void addPmsetBatteries(std::string_view output, BatteryList& list);

// `pmset -g accps` as a battery source.
std::unique_ptr<BatterySource> pmsetBatteries(std::string tool, std::chrono::milliseconds timeout = kBatteryToolTimeout);

}  // namespace pallimor
