#pragma once
// Everything the statistics need from the system they run on. The platform layer picks
// the backends once at start; tests build their own.

#include "features/stats/battery_source.h"
#include "features/stats/network_counters.h"
#include "features/stats/speed_test_tool.h"

#include <memory>

namespace pallimor {

struct StatsBackends {
    BatterySources batteries;  // surveyed in this order
    std::unique_ptr<NetworkCounters> network;
    std::unique_ptr<SpeedTestTool> speedTest;
};

}  // namespace pallimor
