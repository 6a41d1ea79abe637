/*
 * Lists the system's interfaces and picks one IPv4 address that other devices on the local network
 * can be given. Gathering and choosing are separate, so the choice can be run on a made-up list.
 */
#include "core/lan_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

namespace pallimor {

bool isLanInterface(std::string_view name) {
    // Linux names Ethernet "eth…"/"en…" and Wi-Fi "wl…".
    return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
}

std::string chooseLanAddress(const std::vector<InterfaceAddress>& interfaces) {
    std::string candidate;
    for (const auto& entry : interfaces) {
        if (!entry.ipv4 || !isLanInterface(entry.name)) continue;
        // Keeps overwriting, so with eth0 before wlp2s0 the Wi-Fi address is the one returned; en0
        // ends the search at once.
        candidate = *entry.ipv4;
        if (entry.name == "en0") break;
    }
    return candidate.empty() ? "localhost" : candidate;
}

std::string lanAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0 || list == nullptr) return "localhost";
    std::vector<InterfaceAddress> interfaces;
    // getifaddrs gives one entry per address, so a name can appear several times. Entries of other
    // families, or with no address, are listed without IPv4 text and skipped by the choice.
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        InterfaceAddress entry{it->ifa_name ? it->ifa_name : "", std::nullopt};
        if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET) {
            char host[NI_MAXHOST + 1] = {};
            // NI_NUMERICHOST asks for the digits themselves, so no name lookup can delay the call.
            if (getnameinfo(it->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
                entry.ipv4 = host;
            else
                entry.ipv4 = std::string();
        }
        interfaces.push_back(std::move(entry));
    }
    freeifaddrs(list);
    return chooseLanAddress(interfaces);
}

}  // namespace pallimor
