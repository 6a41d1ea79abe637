#pragma once
// The Bluetooth section of the system profiler: headphones with their left, right and
// case levels, and the kind of every connected device for the later sources.

#include "features/stats/battery_source.h"

#include <string>
#include <string_view>

namespace pallimor {

// `system_profiler SPBluetoothDataType -json`: adds the headphones' records and fills the
// kind map for every connected device.
void addProfilerBatteries(std::string_view output, BatteryList& list);

class ProfilerBatteries final : public BatterySource {
public:
    explicit ProfilerBatteries(std::string tool, std::chrono::milliseconds timeout = kBatteryToolTimeout)
        : tool_(std::move(tool)), timeout_(timeout) {}
    void addTo(BatteryList& list) const override;

private:
    std::string tool_;
    std::chrono::milliseconds timeout_;
};

}  // namespace pallimor
