#pragma once
// What the statistics need from a system to test the internet speed: one tool to run in
// the background and a reader of its answer. Every tool's answer becomes
// {"down": Mbit/s, "up": Mbit/s, "ping": ms, "at": ms since 1970}.

#include "core/tool_runner.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace pallimor {

class SpeedTestTool {
public:
    virtual ~SpeedTestTool() = default;
    // The tool's command line with its time-out: a test that has not finished by then is
    // stopped and counts as failed, so a hung tool cannot block every later test.
    virtual ToolCommand command() const = 0;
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
