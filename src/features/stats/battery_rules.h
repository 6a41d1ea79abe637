#pragma once
// The small rules every battery source shares: reading a percentage, guessing a
// device's kind from its name, and dropping an owner's prefix from a device name.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pallimor {

// properties[key] as a whole percentage: "85%", "85 %" and "%85" all give 85. Nothing
// when the key is missing, not a string, or not an integer once the signs are gone.
std::optional<int> pct(const std::string& key, const nlohmann::json& properties);

// "mouse", "trackpad", "headphones" or "keyboard" (the fallback), from the device's
// minor type (when known) and name.
std::string deviceKind(std::string_view name, std::optional<std::string_view> minorType = std::nullopt);

// "Anna's AirPods Pro" and "Anna’s Magic Mouse" become "AirPods Pro" and "Magic Mouse";
// a name without such a prefix is kept.
std::string shortName(std::string_view name);

}  // namespace pallimor
