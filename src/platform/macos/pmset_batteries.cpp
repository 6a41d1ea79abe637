#include "platform/macos/pmset_batteries.h"

#include "features/stats/battery_rules.h"
#include "features/stats/process_runner.h"

#include <charconv>
#include <regex>

namespace pallimor {

void addPmsetBatteries(std::string_view output, BatteryList& list) {
    // " -Magic Mouse (id=40244547)<TAB>55%; discharging present: true", one per line.
    static const std::regex line(R"(^\s*-(.+?) \(id=\d+\)\t(\d+)%;(.*)$)");
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string text(output.substr(start, end - start));
        start = end + 1;

        std::smatch match;
        if (!std::regex_match(text, match, line)) continue;
        std::string name = match[1];
        if (name.starts_with("InternalBattery")) continue;  // the computer's own source covers it
        std::string digits = match[2];
        int level = 0;
        auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), level);
        if (error != std::errc() || ptr != digits.data() + digits.size()) continue;
        if (list.seen.contains(name)) continue;

        std::string status = match[3];
        bool charging = status.find("charging") != std::string::npos && status.find("not charging") == std::string::npos &&
                        status.find("discharging") == std::string::npos;
        list.append(name, {{"name", shortName(name)}, {"kind", knownKind(list, name)}, {"level", level}, {"charging", charging}});
    }
}

void PmsetBatteries::addTo(BatteryList& list) const {
    addPmsetBatteries(runProcess(tool_, {"-g", "accps"}).value_or(std::string()), list);
}

}  // namespace pallimor
