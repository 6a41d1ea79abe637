#pragma once
// The internet speed test: which tool to run and how to read its answer. Both tools'
// answers become {"down": Mbit/s, "up": Mbit/s, "ping": ms, "at": ms since 1970}.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallimor {

struct SpeedTools {
    std::string networkQuality = "/usr/bin/networkQuality";  // used where it exists
    std::string speedtestCli = "speedtest-cli";              // otherwise; looked up on PATH
    // A test that has not finished by then is stopped and counts as failed, so a hung
    // tool cannot block every later test.
    double timeoutSeconds = 120;
};

struct SpeedCommand {
    std::string tool;
    std::vector<std::string> arguments;
    bool networkQuality = false;
};

// networkQuality -c where that tool is installed, else speedtest-cli --json.
SpeedCommand speedCommand(const SpeedTools& tools);

// The tool's output read as a result; nothing when it is not a JSON object or reports
// an error. `nowMs` becomes "at".
std::optional<nlohmann::ordered_json> readNetworkQuality(std::string_view output, double nowMs);
std::optional<nlohmann::ordered_json> readSpeedtestCli(std::string_view output, double nowMs);

}  // namespace pallimor
