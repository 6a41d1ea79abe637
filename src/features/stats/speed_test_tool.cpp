/*
 * Builds the common result from a speed test tool's JSON object, so a partial answer still yields
 * an object.
 */
#include "features/stats/speed_test_tool.h"

namespace pallimor {

using Json = nlohmann::ordered_json;

Json speedResult(const Json& root, double nowMs, const char* down, const char* up, const char* ping) {
    Json result = Json::object();
    auto number = [&](const char* key) -> const Json* {
        auto found = root.find(key);
        return found != root.end() && found->is_number() ? &*found : nullptr;
    };
    // Reading the number as a double keeps fractions: 93500000 bits per second become 93.5, not
    // 93.
    if (auto* value = number(down)) result["down"] = value->get<double>() / 1'000'000;
    if (auto* value = number(up)) result["up"] = value->get<double>() / 1'000'000;
    if (auto* value = number(ping)) result["ping"] = *value;
    result["at"] = nowMs;
    return result;
}

}  // namespace pallimor
