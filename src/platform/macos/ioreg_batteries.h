#pragma once
// The device registry's battery entries (`ioreg -r -k BatteryPercent -a`). Its output is a
// property list, read with libplist, which is why that library is linked on every system:
// the parser is built and tested everywhere, though the tool exists only on macOS.

#include "features/stats/battery_source.h"

#include <string>
#include <string_view>

namespace pallimor {

// A property list of devices with "Product" and an integer "BatteryPercent".
void addRegistryBatteries(std::string_view output, BatteryList& list);

// `ioreg -r -k BatteryPercent -a` as a battery source.
std::unique_ptr<BatterySource> registryBatteries(std::string tool, std::chrono::milliseconds timeout = kBatteryToolTimeout);

}  // namespace pallimor
