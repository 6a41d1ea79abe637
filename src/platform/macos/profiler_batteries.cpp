/*
 * Walks the profiler's JSON down to the connected devices and does two jobs for each: it records
 * the device's kind in the shared list, then appends a battery record if a level was found. Since
 * later sources rely on those kinds, this one has to run before them. Any missing or mistyped
 * level of the JSON ends the walk or skips that device.
 */
#include "platform/macos/profiler_batteries.h"

#include "core/json_limits.h"
#include "features/stats/battery_rules.h"

#include <algorithm>

namespace pallimor {

void addProfilerBatteries(std::string_view output, BatteryList& list) {
    auto root = parseOutsideJSON(output);
    if (!root.is_object()) return;
    auto section = root.find("SPBluetoothDataType");
    // The checks run in this order because front() on an empty array is undefined.
    if (section == root.end() || !section->is_array() || section->empty() || !section->front().is_object()) return;
    const auto& controller = section->front();
    auto connected = controller.find("device_connected");
    if (connected == controller.end() || !connected->is_array()) return;

    for (const auto& entry : *connected) {
        if (!entry.is_object()) continue;
        // Each entry is an object keyed by device name, so the key is the name and the value holds
        // its properties.
        for (const auto& [name, properties] : entry.items()) {
            if (!properties.is_object()) continue;
            std::optional<std::string> minor;
            if (auto m = properties.find("device_minorType"); m != properties.end() && m->is_string())
                minor = m->get<std::string>();
            std::string kind = deviceKind(name, minor);
            // Stored before the level is looked at, so a device skipped below for want of a level
            // still leaves its kind behind.
            list.kinds[name] = kind;

            auto left = pct("device_batteryLevelLeft", properties);
            auto right = pct("device_batteryLevelRight", properties);
            std::optional<int> level;
            // The emptier side counts: left 80 and right 65 give 65. With one side reported, that
            // one is used, and the main level is read only for headphones with neither.
            if (left && right) level = std::min(*left, *right);
            else if (left || right) level = left ? left : right;
            else if (kind == "headphones") level = pct("device_batteryLevelMain", properties);
            // Mice, keyboards and trackpads are left to the later sources.
            if (!level) continue;

            nlohmann::ordered_json record{{"name", shortName(name)}, {"kind", "headphones"}, {"level", *level}, {"charging", false}};
            // The case level is optional and does not influence "level".
            if (auto inCase = pct("device_batteryLevelCase", properties)) record["case"] = *inCase;
            list.append(name, std::move(record));
        }
    }
}

std::unique_ptr<BatterySource> profilerBatteries(std::string tool, std::chrono::milliseconds timeout) {
    return std::make_unique<ToolBatteries>(ToolCommand{.program = std::move(tool), .arguments = {"SPBluetoothDataType", "-json"}, .timeout = timeout},
                                           addProfilerBatteries);
}

}  // namespace pallimor
