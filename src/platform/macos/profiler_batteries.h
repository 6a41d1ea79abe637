#pragma once
// The Bluetooth section of the system profiler: headphones with their left, right and
// case levels, and the kind of every connected device for the later sources.

#include "features/stats/battery_source.h"

#include <string>
#include <string_view>

namespace pallimor {

// `system_profiler SPBluetoothDataType -json`: adds the headphones' records and fills the
// kind map for every connected device.
void addProfilerBatteries(std::string_view output, BatteryList& list);

// `system_profiler SPBluetoothDataType -json` as a battery source.
std::unique_ptr<BatterySource> profilerBatteries(std::string tool, std::chrono::milliseconds timeout = kBatteryToolTimeout);

}  // namespace pallimor
