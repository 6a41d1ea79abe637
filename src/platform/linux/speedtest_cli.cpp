#include "platform/linux/speedtest_cli.h"

namespace pallimor {

std::optional<nlohmann::ordered_json> readSpeedtestCli(std::string_view output, double nowMs) {
    auto root = nlohmann::ordered_json::parse(output, nullptr, false);
    if (!root.is_object()) return std::nullopt;
    return speedResult(root, nowMs, "download", "upload", "ping");
}

}  // namespace pallimor
