#include "platform/macos/network_quality.h"

#include "core/json_limits.h"

namespace pallimor {

std::optional<nlohmann::ordered_json> readNetworkQuality(std::string_view output, double nowMs) {
    auto root = parseOutsideJSON<nlohmann::ordered_json>(output);
    // Offline, the tool still prints an object: all zeros and an "error_code".
    if (!root.is_object() || root.contains("error_code")) return std::nullopt;
    return speedResult(root, nowMs, "dl_throughput", "ul_throughput", "base_rtt");
}

}  // namespace pallimor
