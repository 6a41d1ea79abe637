#include "features/stats/speed_test.h"

#include <unistd.h>

namespace pallimor {

namespace {

using Json = nlohmann::ordered_json;

// Bits per second become megabits per second; the round trip stays as the tool gives it.
Json readResult(const Json& root, double nowMs, const char* down, const char* up, const char* ping) {
    Json result = Json::object();
    auto number = [&](const char* key) -> const Json* {
        auto found = root.find(key);
        return found != root.end() && found->is_number() ? &*found : nullptr;
    };
    if (auto* value = number(down)) result["down"] = value->get<double>() / 1'000'000;
    if (auto* value = number(up)) result["up"] = value->get<double>() / 1'000'000;
    if (auto* value = number(ping)) result["ping"] = *value;
    result["at"] = nowMs;
    return result;
}

}  // namespace

SpeedCommand speedCommand(const SpeedTools& tools) {
    if (::access(tools.networkQuality.c_str(), X_OK) == 0) return {tools.networkQuality, {"-c"}, true};
    return {tools.speedtestCli, {"--json"}, false};
}

std::optional<Json> readNetworkQuality(std::string_view output, double nowMs) {
    auto root = Json::parse(output, nullptr, false);
    // Offline, the tool still prints an object: all zeros and an "error_code".
    if (!root.is_object() || root.contains("error_code")) return std::nullopt;
    return readResult(root, nowMs, "dl_throughput", "ul_throughput", "base_rtt");
}

std::optional<Json> readSpeedtestCli(std::string_view output, double nowMs) {
    auto root = Json::parse(output, nullptr, false);
    if (!root.is_object()) return std::nullopt;
    return readResult(root, nowMs, "download", "upload", "ping");
}

}  // namespace pallimor
