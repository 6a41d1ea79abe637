#pragma once
// One pass over every battery source, merged into one ordered list.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace pallimor {

// Where the sources are. Tools missing on this system simply add nothing.
struct BatteryTools {
    std::string systemProfiler = "/usr/sbin/system_profiler";
    std::string pmset = "/usr/bin/pmset";
    std::string ioreg = "/usr/sbin/ioreg";
    std::string upower = "upower";  // looked up on PATH
    std::filesystem::path powerSupplyFolder = "/sys/class/power_supply";
};

// The battery records in their final order: the computer's own batteries, then the
// profiler's, the power manager's, the registry's and UPower's devices. Runs the tools
// one after the other and blocks until all have finished.
nlohmann::ordered_json surveyBatteries(const BatteryTools& tools);

}  // namespace pallimor
