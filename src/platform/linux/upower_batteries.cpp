#include "platform/linux/upower_batteries.h"

#include "core/text.h"
#include "platform/linux/upower_device.h"

#include <cstdlib>
#include <map>
#include <vector>

namespace pallimor {

namespace {

// One "Device:" block of the dump: its "key: value" lines and its type line ("mouse").
struct DumpBlock {
    std::string path;
    std::string type;
    std::map<std::string, std::string> values;

    std::string value(const std::string& key) const {
        auto found = values.find(key);
        return found != values.end() ? found->second : std::string();
    }
};

std::vector<DumpBlock> parseDump(std::string_view output) {
    std::vector<DumpBlock> blocks;
    DumpBlock* current = nullptr;
    for (std::string_view line : lines(output)) {
        if (line.starts_with("Device:")) {
            blocks.push_back({trimmed(line.substr(7)), {}, {}});
            current = &blocks.back();
            continue;
        }
        if (line.empty() || (line.front() != ' ' && line.front() != '\t')) {
            current = nullptr;  // a blank line or the "Daemon:" block ends a device
            continue;
        }
        if (!current) continue;
        std::string text = trimmed(line);
        auto colon = text.find(':');
        if (colon == std::string::npos) current->type = text;
        else current->values[trimmed(std::string_view(text).substr(0, colon))] = trimmed(std::string_view(text).substr(colon + 1));
    }
    return blocks;
}

// "93%" -> 93, "42.5469%" -> 42.5469. UPower marks a figure it made up from a coarse level
// as "(should be ignored)".
std::optional<double> percentage(const std::string& text) {
    if (text.empty() || text.find("should be ignored") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '%') return std::nullopt;
    return value;
}

}  // namespace

void addUPowerBatteries(std::string_view output, BatteryList& list) {
    for (const auto& block : parseDump(output)) {
        // The dump leaves out what does not apply to a kind: no "present" line counts as present.
        addUPowerDevice({.model = block.value("model"),
                         .type = block.type,
                         .powerSupply = block.value("power supply") != "no",
                         .present = block.value("present") != "no",
                         .percentage = percentage(block.value("percentage")),
                         .charging = block.value("state") == "charging"},
                        list);
    }
}

std::unique_ptr<BatterySource> upowerBatteries(std::string tool, std::chrono::milliseconds timeout) {
    return std::make_unique<ToolBatteries>(ToolCommand{.program = std::move(tool), .arguments = {"--dump"}, .timeout = timeout},
                                           addUPowerBatteries);
}

}  // namespace pallimor
