#pragma once
// The power manager's accessory list (`pmset -g accps`).

#include "features/stats/battery_source.h"

#include <string>
#include <string_view>

namespace pallimor {

// One accessory per line; the computer's own battery is left to its own source.
void addPmsetBatteries(std::string_view output, BatteryList& list);

class PmsetBatteries final : public BatterySource {
public:
    explicit PmsetBatteries(std::string tool, std::chrono::milliseconds timeout = kBatteryToolTimeout)
        : tool_(std::move(tool)), timeout_(timeout) {}
    void addTo(BatteryList& list) const override;

private:
    std::string tool_;
    std::chrono::milliseconds timeout_;
};

}  // namespace pallimor
