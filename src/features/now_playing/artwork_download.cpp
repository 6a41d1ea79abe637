/*
 * Runs a blocking libcurl transfer that collects a cover in memory. fetch() numbers each request
 * and posts it to the serial queue, where downloadArtwork() performs it. During the transfer curl
 * calls back into keep() with data and progress() to learn of a stop, both working on one Transfer
 * that lives on downloadArtwork()'s stack.
 */
#include "features/now_playing/artwork_download.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>

namespace pallimor {

namespace {

struct Transfer {
    std::string body;
    size_t maxBytes;
    std::stop_token stop;
};

size_t keep(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    // Also bounds a response that announces no length. With a limit of 100 bytes, 90 held and 20
    // arriving make 110, so nothing of the chunk is kept.
    if (transfer.body.size() + bytes > transfer.maxBytes) return 0;  // too big: curl ends with a write error
    transfer.body.append(data, bytes);
    return bytes;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Non-zero makes curl abort the transfer, which downloadArtwork() then reports as nothing.
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

bool offLimitsIPv4(uint32_t hostOrder) {
    const uint32_t top = hostOrder >> 24;
    return top == 127 || top == 0 || (hostOrder >> 16) == 0xA9FE;  // 127/8, 0/8, 169.254/16
}

// Every connection curl makes, for the first URL and for each redirect, comes here.
curl_socket_t openUnlessOffLimits(void*, curlsocktype, curl_sockaddr* address) {
    if (isOffLimitsForDownloads(&address->addr)) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}

}  // namespace

bool isOffLimitsForDownloads(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return offLimitsIPv4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            const uint8_t* b = a.s6_addr + 12;
            return offLimitsIPv4(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
        }
        return false;
    }
    return true;  // no other family is a web server's
}

std::optional<std::string> downloadArtwork(const std::string& url, const ArtworkLimits& limits, std::stop_token stop) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::nullopt;
    Transfer transfer{{}, limits.maxBytes, std::move(stop)};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // A player names the URL: it must not make the service read files or speak other protocols.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(limits.downloadTimeout.count()));
    // Keeps curl from using signals for its time-outs, since they would affect the whole
    // multithreaded process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Curl leaves progress callbacks off by default; without this a stop would go unnoticed until
    // the transfer ended.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (limits.awayFromThisComputer) curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openUnlessOffLimits);
    if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Curl counts a 404 with a page as a success, so the status needs its own test.
    if (status < 200 || status > 299 || transfer.body.empty()) return std::nullopt;
    return std::move(transfer.body);
}

void ArtworkDownloads::fetch(std::string url, std::function<void(std::optional<std::string>)> done) {
    auto ticket = ++newest_;
    queue_.post([this, ticket, url = std::move(url), done = std::move(done)] {
        // With fetch 1 running and 2 and 3 waiting, 2 finds newest_ at 3 and gives up; 1 still
        // runs to its end.
        if (ticket != newest_) return done(std::nullopt);
        done(downloadArtwork(url, limits_, queue_.stopToken()));
    });
}

void ArtworkDownloads::stop() { queue_.stop(); }

}  // namespace pallimor
