#include "platform/linux/power_supply_batteries.h"

#include "core/files.h"
#include "core/text.h"

#include <algorithm>
#include <map>
#include <vector>

namespace pallimor {

namespace {

namespace fs = std::filesystem;

// POWER_SUPPLY_CAPACITY=98 -> {"CAPACITY": "98"}
std::map<std::string, std::string> readUevent(const fs::path& folder) {
    std::map<std::string, std::string> values;
    auto text = readFile(folder / "uevent");
    if (!text) return values;
    for (std::string_view line : lines(*text)) {
        constexpr std::string_view prefix = "POWER_SUPPLY_";
        auto eq = line.find('=');
        if (!line.starts_with(prefix) || eq == std::string_view::npos) continue;
        values[std::string(line.substr(prefix.size(), eq - prefix.size()))] = trimmed(line.substr(eq + 1));
    }
    return values;
}

// A value from uevent, else from the attribute file of the same name (older kernels
// leave TYPE out of uevent).
std::string attribute(const std::map<std::string, std::string>& uevent, const fs::path& folder, const std::string& name) {
    if (auto found = uevent.find(name); found != uevent.end()) return found->second;
    return trimmed(readFile(folder / toLower(name)).value_or(""));
}

std::optional<long long> number(const std::map<std::string, std::string>& uevent, const std::string& name) {
    auto found = uevent.find(name);
    if (found == uevent.end()) return std::nullopt;
    // The kernel writes negative figures with a sign and positive ones without.
    if (found->second.starts_with('+')) return std::nullopt;
    return parseInteger<long long>(found->second);
}

std::optional<long long> level(const std::map<std::string, std::string>& uevent) {
    if (auto capacity = number(uevent, "CAPACITY")) return capacity;
    for (const char* unit : {"ENERGY", "CHARGE"}) {
        auto now = number(uevent, std::string(unit) + "_NOW");
        auto full = number(uevent, std::string(unit) + "_FULL");
        if (now && full && *full >= 1 && *now >= 0) return *now * 100 / *full;
    }
    return std::nullopt;
}

}  // namespace

void addComputerBatteries(const fs::path& powerSupplyFolder, BatteryList& list) {
    std::error_code error;
    std::vector<fs::path> supplies;
    for (fs::directory_iterator it(powerSupplyFolder, error), end; !error && it != end; it.increment(error))
        supplies.push_back(it->path());
    std::sort(supplies.begin(), supplies.end());

    nlohmann::ordered_json own = nlohmann::ordered_json::array();
    for (const auto& folder : supplies) {
        auto uevent = readUevent(folder);
        // The computer's battery: not a peripheral's (those have scope Device) and in its bay.
        if (attribute(uevent, folder, "TYPE") != "Battery") continue;
        if (attribute(uevent, folder, "SCOPE") == "Device") continue;
        if (attribute(uevent, folder, "PRESENT") == "0") continue;
        auto percent = level(uevent);
        if (!percent) continue;
        // Firmware may report a charge above its own "full" figure; a percentage stops at 100.
        int clamped = static_cast<int>(std::clamp<long long>(*percent, 0, 100));
        own.push_back({{"name", "MacBook"}, {"kind", "laptop"}, {"level", clamped},
                       {"charging", attribute(uevent, folder, "STATUS") == "Charging"}});
    }
    // The computer always comes first; nothing goes into the seen set.
    list.records.insert(list.records.begin(), own.begin(), own.end());
}

}  // namespace pallimor
