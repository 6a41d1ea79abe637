#include "features/stats/battery_list.h"

#include "features/stats/battery_rules.h"

#include "core/text.h"

namespace pallimor {

void BatteryList::append(const std::string& fullName, nlohmann::ordered_json record) {
    // Tool output is not always valid UTF-8, and the list goes out as JSON.
    if (!isValidUtf8(record["name"].get<std::string>())) return;
    records.push_back(std::move(record));
    seen.insert(fullName);
}

std::string knownKind(const BatteryList& list, const std::string& fullName) {
    auto found = list.kinds.find(fullName);
    return found != list.kinds.end() ? found->second : deviceKind(fullName);
}

}  // namespace pallimor
