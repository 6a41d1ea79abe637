#pragma once
// The computer's own batteries from the kernel's power_supply folder.

#include "features/stats/battery_source.h"

#include <filesystem>

namespace pallimor {

// Puts the computer's batteries in `powerSupplyFolder` (/sys/class/power_supply) at the
// front of the list, named "MacBook", kind "laptop". Adds nothing to the seen set.
void addComputerBatteries(const std::filesystem::path& powerSupplyFolder, BatteryList& list);

class PowerSupplyBatteries final : public BatterySource {
public:
    explicit PowerSupplyBatteries(std::filesystem::path folder) : folder_(std::move(folder)) {}
    void addTo(BatteryList& list) const override { addComputerBatteries(folder_, list); }

private:
    std::filesystem::path folder_;
};

}  // namespace pallimor
