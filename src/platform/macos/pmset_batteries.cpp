/*
 * Reads the accessory list line by line with one pattern and appends a battery record for each
 * accessory not yet in the list. Lines of another shape are passed over.
 */
#include "platform/macos/pmset_batteries.h"

#include "core/text.h"
#include "features/stats/battery_rules.h"

#include <regex>

namespace pallimor {

// The sample line below yields the name "Magic Mouse", the digits "55" and the status "
// discharging present: true".
void addPmsetBatteries(std::string_view output, BatteryList& list) {
    // " -Magic Mouse (id=40244547)<TAB>55%; discharging present: true", one per line.
    static const std::regex line(R"(^\s*-(.+?) \(id=\d+\)\t(\d+)%;(.*)$)");
    for (std::string_view each : lines(output)) {
        // The match refers into this string rather than copying it, so the string has to outlive
        // the match.
        std::string text(each);
        std::smatch match;
        if (!std::regex_match(text, match, line)) continue;
        std::string name = match[1];
        if (name.starts_with("InternalBattery")) continue;  // the computer's own source covers it
        auto level = parseInteger<int>(match[2].str());
        if (!level || list.seen.contains(name)) continue;

        std::string status = match[3];
        // "discharging" and "not charging" both contain "charging", so finding that word is not
        // enough: the sample line passes the first test and is ruled out by the last.
        bool charging = status.find("charging") != std::string::npos && status.find("not charging") == std::string::npos &&
                        status.find("discharging") == std::string::npos;
        list.append(name, {{"name", shortName(name)}, {"kind", knownKind(list, name)}, {"level", *level}, {"charging", charging}});
    }
}

std::unique_ptr<BatterySource> pmsetBatteries(std::string tool, std::chrono::milliseconds timeout) {
    return std::make_unique<ToolBatteries>(ToolCommand{.program = std::move(tool), .arguments = {"-g", "accps"}, .timeout = timeout},
                                           addPmsetBatteries);
}

}  // namespace pallimor
