#pragma once
// The speed test where the system has none of its own: `speedtest-cli --json`.

#include "features/stats/speed_test_tool.h"

namespace pallimor {

// Nothing when the output is not a JSON object.
std::optional<nlohmann::ordered_json> readSpeedtestCli(std::string_view output, double nowMs);

class SpeedtestCli final : public SpeedTestTool {
public:
    SpeedtestCli(std::string tool, std::chrono::milliseconds timeout) : tool_(std::move(tool)), timeout_(timeout) {}
    ToolCommand command() const override { return {.program = tool_, .arguments = {"--json"}, .timeout = timeout_}; }
    std::optional<nlohmann::ordered_json> read(std::string_view output, double nowMs) const override {
        return readSpeedtestCli(output, nowMs);
    }

private:
    std::string tool_;
    std::chrono::milliseconds timeout_;
};

}  // namespace pallimor
