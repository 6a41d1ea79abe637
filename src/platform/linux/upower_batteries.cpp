#include "platform/linux/upower_batteries.h"

#include "features/stats/battery_rules.h"

#include "core/text.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace pallimor {

namespace {

// One "Device:" block of the dump: its "key: value" lines and its type line ("mouse").
struct UPowerDevice {
    std::string path;
    std::string type;
    std::map<std::string, std::string> values;

    std::string value(const std::string& key) const {
        auto found = values.find(key);
        return found != values.end() ? found->second : std::string();
    }
};

std::vector<UPowerDevice> parseDump(std::string_view output) {
    std::vector<UPowerDevice> devices;
    UPowerDevice* current = nullptr;
    for (std::string_view line : lines(output)) {
        if (line.starts_with("Device:")) {
            devices.push_back({trimmed(line.substr(7)), {}, {}});
            current = &devices.back();
            continue;
        }
        if (line.empty() || (line.front() != ' ' && line.front() != '\t')) {
            current = nullptr;  // a blank line or the "Daemon:" block ends a device
            continue;
        }
        if (!current) continue;
        std::string text = trimmed(line);
        auto colon = text.find(':');
        if (colon == std::string::npos) current->type = text;
        else current->values[trimmed(std::string_view(text).substr(0, colon))] = trimmed(std::string_view(text).substr(colon + 1));
    }
    return devices;
}

// "93%" -> 93, "42.5469%" -> 43. UPower marks a figure it made up from a coarse level
// as "(should be ignored)".
std::optional<int> percentage(const std::string& text) {
    if (text.empty() || text.find("should be ignored") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '%' || !std::isfinite(value) || value < 0 || value > 100) return std::nullopt;
    return static_cast<int>(std::lround(value));
}

std::optional<std::string> kindOfType(const std::string& type) {
    if (type == "mouse") return "mouse";
    if (type == "touchpad") return "trackpad";
    if (type == "keyboard") return "keyboard";
    if (type == "headset" || type == "headphones" || type == "speakers") return "headphones";
    return std::nullopt;
}

}  // namespace

void addUPowerBatteries(std::string_view output, BatteryList& list) {
    for (const auto& device : parseDump(output)) {
        // The computer's own batteries and mains power ("power supply: yes") come from
        // the power_supply folder; DisplayDevice is UPower's summary of them.
        if (device.value("power supply") != "no" || device.type == "line-power") continue;
        if (device.value("present") == "no") continue;
        std::string name = device.value("model");
        auto level = percentage(device.value("percentage"));
        if (name.empty() || !level || list.seen.contains(name)) continue;
        std::string kind = kindOfType(device.type).value_or(deviceKind(name));
        list.append(name, {{"name", shortName(name)}, {"kind", kind}, {"level", *level}, {"charging", device.value("state") == "charging"}});
    }
}

std::unique_ptr<BatterySource> upowerBatteries(std::string tool, std::chrono::milliseconds timeout) {
    return std::make_unique<ToolBatteries>(ToolCommand{.program = std::move(tool), .arguments = {"--dump"}, .timeout = timeout},
                                           addUPowerBatteries);
}

}  // namespace pallimor
