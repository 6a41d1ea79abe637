#pragma once
// The battery sources, one parser each. A survey runs them in a fixed order over one
// BatteryList; each adds the records it can and skips devices an earlier source named.
// A source whose output is missing or unreadable adds nothing.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace pallimor {

// The working state of one survey.
struct BatteryList {
    // {"name", "kind", "level", "charging"[, "case"]} in their final order.
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    std::set<std::string> seen;                 // full device names that have a record
    std::map<std::string, std::string> kinds;   // full device name -> kind, from the profiler

    void append(const std::string& fullName, nlohmann::ordered_json record);
};

// `system_profiler SPBluetoothDataType -json`: headphones with their left, right and
// case levels; fills the kind map for every connected device.
void addProfilerBatteries(std::string_view output, BatteryList& list);

// The computer's own batteries from a power_supply folder (/sys/class/power_supply):
// put at the front, named "MacBook", kind "laptop".
void addComputerBatteries(const std::filesystem::path& powerSupplyFolder, BatteryList& list);

// `pmset -g accps`: one accessory per line.
void addPmsetBatteries(std::string_view output, BatteryList& list);

// `ioreg -r -k BatteryPercent -a`: a property list of devices with "Product" and
// "BatteryPercent".
void addRegistryBatteries(std::string_view output, BatteryList& list);

// `upower --dump`: accessories (mice, keyboards, headsets, …) that UPower knows.
void addUPowerBatteries(std::string_view output, BatteryList& list);

// The kind for a device of a later source: the profiler's when it named the device.
std::string knownKind(const BatteryList& list, const std::string& fullName);

}  // namespace pallimor
