#pragma once
// The system's own speed test, `networkQuality -c`.

#include "features/stats/speed_test_tool.h"

namespace pallimor {

// Nothing when the output is not a JSON object or carries an "error_code".
std::optional<nlohmann::ordered_json> readNetworkQuality(std::string_view output, double nowMs);

class NetworkQuality final : public SpeedTestTool {
public:
    NetworkQuality(std::string tool, std::chrono::milliseconds timeout) : tool_(std::move(tool)), timeout_(timeout) {}
    ToolCommand command() const override { return {.program = tool_, .arguments = {"-c"}, .timeout = timeout_}; }
    std::optional<nlohmann::ordered_json> read(std::string_view output, double nowMs) const override {
        return readNetworkQuality(output, nowMs);
    }

private:
    std::string tool_;
    std::chrono::milliseconds timeout_;
};

}  // namespace pallimor
