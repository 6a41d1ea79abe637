#include "features/now_playing/artwork_download.h"

#include <curl/curl.h>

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
    if (transfer.body.size() + bytes > transfer.maxBytes) return 0;  // too big: curl ends with a write error
    transfer.body.append(data, bytes);
    return bytes;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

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
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299 || transfer.body.empty()) return std::nullopt;
    return std::move(transfer.body);
}

void ArtworkDownloads::fetch(std::string url, std::function<void(std::optional<std::string>)> done) {
    auto ticket = ++newest_;
    queue_.post([this, ticket, url = std::move(url), done = std::move(done)] {
        if (ticket != newest_) return done(std::nullopt);
        done(downloadArtwork(url, limits_, queue_.stopToken()));
    });
}

void ArtworkDownloads::stop() { queue_.stop(); }

}  // namespace pallimor
