#pragma once
// What the statistics need from a system to survey its batteries: a list of sources,
// each a parser of one tool or folder. The platform decides which exist here.

#include "core/tool_runner.h"
#include "features/stats/battery_list.h"

#include <memory>
#include <vector>

namespace pallimor {

class BatterySource {
public:
    virtual ~BatterySource() = default;
    // Adds what the source reports to the list. A source whose tool is missing, fails or
    // prints something unreadable adds nothing. Blocks while its tool runs.
    virtual void addTo(BatteryList& list) const = 0;
};

using BatterySources = std::vector<std::unique_ptr<BatterySource>>;

// What a battery tool printed when it succeeded; empty otherwise, which every parser reads
// as "nothing to add". The tools get no time-out: a survey waits as long as they take.
std::string toolOutput(const std::string& tool, std::vector<std::string> arguments, std::stop_token stop);

// One pass over the sources in their order: the battery records as they go out.
nlohmann::ordered_json surveyBatteries(const BatterySources& sources, std::stop_token stop = {});

}  // namespace pallimor
