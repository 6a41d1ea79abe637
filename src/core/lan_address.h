#pragma once
// The computer's IPv4 address on the local network, for the pairing link.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallimor {

struct InterfaceAddress {
    std::string name;                 // interface name, e.g. "en0", "eth0", "wlp2s0"
    std::optional<std::string> ipv4;  // numeric text; absent for other families or no address
};

// The one rule for which interfaces carry the computer's traffic: names beginning "en",
// "eth" (Ethernet) or "wl" (Wi-Fi). Loopback, bridges, containers and tunnels do not.
bool isLanInterface(std::string_view name);

// Pure choice over the list in system order: the first IPv4 address of "en0" wins;
// otherwise the last IPv4 address on an interface isLanInterface accepts;
// "localhost" when none qualifies.
std::string chooseLanAddress(const std::vector<InterfaceAddress>& interfaces);

// Asks the system afresh on every call; safe from any thread.
std::string lanAddress();

}  // namespace pallimor
