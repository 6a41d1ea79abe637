#pragma once
// The system's own speed test, `networkQuality -c`.

#include "features/stats/speed_test_tool.h"

namespace pallimor {

// Nothing when the output is not a JSON object or carries an "error_code".
std::optional<nlohmann::ordered_json> readNetworkQuality(std::string_view output, double nowMs);

class NetworkQuality final : public SpeedTestTool {
public:
    NetworkQuality(std::string tool, double timeoutSeconds) : tool_(std::move(tool)), timeoutSeconds_(timeoutSeconds) {}
    SpeedTestCommand command() const override { return {tool_, {"-c"}, timeoutSeconds_}; }
    std::optional<nlohmann::ordered_json> read(std::string_view output, double nowMs) const override {
        return readNetworkQuality(output, nowMs);
    }

private:
    std::string tool_;
    double timeoutSeconds_;
};

}  // namespace pallimor
