#include "platform/linux/link_counters.h"

#include "core/lan_address.h"

#include <ifaddrs.h>
#include <linux/if_link.h>
#include <netpacket/packet.h>

namespace pallimor {

std::optional<ByteCounters> LinkCounters::read() const {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    if (!list) return std::nullopt;
    ByteCounters sum;
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        // Link-level entries carry the interface's statistics; the counters are the
        // kernel's 32-bit totals here, so they wrap.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || !entry->ifa_data || !entry->ifa_name) continue;
        if (!isLanInterface(entry->ifa_name)) continue;
        const auto* stats = static_cast<const rtnl_link_stats*>(entry->ifa_data);
        sum.rx += stats->rx_bytes;
        sum.tx += stats->tx_bytes;
    }
    freeifaddrs(list);
    return sum;
}

}  // namespace pallimor
