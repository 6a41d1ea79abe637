#pragma once
// What the command line sets. Read-only once parsed; every feature may look at it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pallimor {

struct Options {
    uint16_t port = 8045;
    std::string micDevice = "BlackHole";
    std::optional<std::string> renderPanel;
    // quorveldeck: links the desktop opened the program with (sign-in callbacks).
    std::vector<std::string> openURLs;

    // The secure listeners sit just above the plain one.
    uint16_t httpsPort() const { return static_cast<uint16_t>(port + 2); }
    uint16_t webSocketPort() const { return static_cast<uint16_t>(port + 3); }
};

inline constexpr uint16_t kHighestPort = 65532;  // leaves room for the WebSocket's port + 3

}  // namespace pallimor
