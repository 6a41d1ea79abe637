/*
 * Parses the tool's text and tells speedResult which keys hold the download, upload and ping
 * figures.
 */
#include "platform/linux/speedtest_cli.h"

#include "core/json_limits.h"

namespace pallimor {

std::optional<nlohmann::ordered_json> readSpeedtestCli(std::string_view output, double nowMs) {
    auto root = parseOutsideJSON<nlohmann::ordered_json>(output);
    if (!root.is_object()) return std::nullopt;
    return speedResult(root, nowMs, "download", "upload", "ping");
}

}  // namespace pallimor
