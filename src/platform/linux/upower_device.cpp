/*
 * Turns one device as UPower describes it into a battery record, or drops it. The type words that
 * upowerTypeName gives for kind numbers are the ones addUPowerDevice filters on and kindOfType
 * translates, so the spellings must agree.
 */
#include "platform/linux/upower_device.h"

#include "features/stats/battery_rules.h"

#include <array>
#include <cmath>

namespace pallimor {

namespace {

// Nothing for any other type, which leaves the caller to judge by the model.
std::optional<std::string> kindOfType(const std::string& type) {
    if (type == "mouse") return "mouse";
    if (type == "touchpad") return "trackpad";
    if (type == "keyboard") return "keyboard";
    if (type == "headset" || type == "headphones" || type == "speakers") return "headphones";
    return std::nullopt;
}

}  // namespace

std::string upowerTypeName(unsigned kind) {
    // The position is the kind number, so the order must stay: 5 gives "mouse", 17 "headset".
    static constexpr std::array<const char*, 29> kNames = {
        "unknown", "line-power", "battery", "ups", "monitor", "mouse", "keyboard", "pda", "phone", "media-player",
        "tablet", "computer", "gaming-input", "pen", "touchpad", "modem", "network", "headset", "speakers",
        "headphones", "video", "other-audio", "remote-control", "printer", "scanner", "camera", "wearable", "toy",
        "bluetooth-generic"};
    return kind < kNames.size() ? kNames[kind] : "";
}

void addUPowerDevice(const UPowerDevice& device, BatteryList& list) {
    if (device.powerSupply || device.type == "line-power" || !device.present) return;
    const auto percentage = device.percentage;
    // NaN would pass both range comparisons, hence the separate finite test.
    if (device.model.empty() || !percentage || !std::isfinite(*percentage) || *percentage < 0 || *percentage > 100) return;
    if (list.seen.contains(device.model)) return;
    std::string kind = kindOfType(device.type).value_or(deviceKind(device.model));
    // Halves round up here: 54.5 is listed as 55.
    list.append(device.model, {{"name", shortName(device.model)},
                               {"kind", kind},
                               {"level", static_cast<int>(std::lround(*percentage))},
                               {"charging", device.charging}});
}

}  // namespace pallimor
