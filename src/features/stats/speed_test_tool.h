#pragma once
// What the statistics need from a system to test the internet speed: one tool to run in
// the background and a reader of its answer. Every tool's answer becomes
// {"down": Mbit/s, "up": Mbit/s, "ping": ms, "at": ms since 1970}.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallimor {

struct SpeedTestCommand {
    std::string tool;  // a bare name is looked up on PATH
    std::vector<std::string> arguments;
    // A test that has not finished by then is stopped and counts as failed, so a hung
    // tool cannot block every later test.
    double timeoutSeconds = 120;
};

class SpeedTestTool {
public:
    virtual ~SpeedTestTool() = default;
    virtual SpeedTestCommand command() const = 0;
    // The tool's output read as a result; nothing when it is not a JSON object or reports
    // an error. `nowMs` becomes "at".
    virtual std::optional<nlohmann::ordered_json> read(std::string_view output, double nowMs) const = 0;
};

// The result from a tool's JSON object: the numbers under `down` and `up` (bits per
// second) become megabits per second, `ping` stays as the tool gives it; keys that are
// missing or not numbers are left out. "at" is always set.
nlohmann::ordered_json speedResult(const nlohmann::ordered_json& root, double nowMs, const char* down, const char* up,
                                   const char* ping);

}  // namespace pallimor
