#pragma once
// One device as UPower describes it, and the battery record it makes. The same rule serves
// the `upower --dump` text and UPower's D-Bus properties, so both list the same devices.

#include "features/stats/battery_list.h"

#include <optional>
#include <string>

namespace pallimor {

struct UPowerDevice {
    std::string model;
    std::string type;          // UPower's name for its kind: "mouse", "headset", "line-power", …
    bool powerSupply = true;   // powers the computer (its own batteries and mains)
    bool present = true;
    std::optional<double> percentage;  // nothing when UPower says it should be ignored
    bool charging = false;
};

// UPower's name for its device kind number ("mouse" for 5); empty for a number it does not have.
std::string upowerTypeName(unsigned kind);

// Appends the record of a present accessory with a model and a percentage that no earlier
// source named. The computer's own supplies are left to the power_supply source.
void addUPowerDevice(const UPowerDevice& device, BatteryList& list);

}  // namespace pallimor
