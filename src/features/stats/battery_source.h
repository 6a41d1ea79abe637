#pragma once
// What the statistics need from a system to survey its batteries: a list of sources,
// each a parser of one tool or folder. The platform decides which exist here.

#include "core/tool_runner.h"
#include "features/stats/battery_list.h"

#include <chrono>
#include <memory>
#include <string_view>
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

// How long one battery tool may run. A tool that hangs once must not hold every later
// survey behind it (a new survey waits for the one in progress), so the next one fills the list.
inline constexpr std::chrono::milliseconds kBatteryToolTimeout = std::chrono::seconds(20);

// A source that runs one tool and reads what it printed. A tool that fails or runs out of
// time gives the parser an empty text, which every parser reads as "nothing to add".
class ToolBatteries final : public BatterySource {
public:
    using Parser = void (*)(std::string_view output, BatteryList& list);

    // `command` without its stop token: each survey supplies its own.
    ToolBatteries(ToolCommand command, Parser parse) : command_(std::move(command)), parse_(parse) {}
    void addTo(BatteryList& list) const override;
    const ToolCommand& command() const { return command_; }

private:
    ToolCommand command_;
    Parser parse_;
};

// One pass over the sources in their order: the battery records as they go out.
nlohmann::ordered_json surveyBatteries(const BatterySources& sources, std::stop_token stop = {});

}  // namespace pallimor
