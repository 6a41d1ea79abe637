#pragma once
// Accessories (mice, keyboards, headsets, …) that UPower knows, from `upower --dump`.

#include "features/stats/battery_source.h"

#include <string>
#include <string_view>

namespace pallimor {

// The dump's peripheral devices; the computer's own supplies are left to power_supply.
void addUPowerBatteries(std::string_view output, BatteryList& list);

class UPowerBatteries final : public BatterySource {
public:
    explicit UPowerBatteries(std::string tool, std::chrono::milliseconds timeout = kBatteryToolTimeout)
        : tool_(std::move(tool)), timeout_(timeout) {}
    void addTo(BatteryList& list) const override;

private:
    std::string tool_;
    std::chrono::milliseconds timeout_;
};

}  // namespace pallimor
