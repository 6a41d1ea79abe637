#pragma once
// Downloads of artwork URLs with libcurl, off the caller's thread: http and https only,
// never to this computer or a link-local address (redirects included), bounded in size
// and time, and only a 2xx answer with a body counts, since an error page is not a cover.

#include "features/now_playing/artwork_limits.h"

#include "core/serial_queue.h"
#include "core/worker_pool.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include <sys/socket.h>

namespace pallimor {

// Whether a download may not connect to `address`: loopback, unspecified ("any") or
// link-local, in IPv4, IPv6 and IPv4 mapped into IPv6.
bool isOffLimitsForDownloads(const sockaddr* address);

// One download on the calling thread: the body, or nothing (another scheme, a failure, a
// status outside 2xx, an empty or too big body, the time-out, a stop).
std::optional<std::string> downloadArtwork(const std::string& url, const ArtworkLimits& limits, std::stop_token stop);

class ArtworkDownloads {
public:
    ArtworkDownloads(ArtworkLimits limits, WorkerPool& workers) : limits_(limits), queue_("artwork", workers) {}
    ~ArtworkDownloads() { stop(); }
    ArtworkDownloads(const ArtworkDownloads&) = delete;
    ArtworkDownloads& operator=(const ArtworkDownloads&) = delete;

    // Downloads `url` in the background, one at a time, and calls `done` there with the
    // result. Only the newest track's cover matters: a fetch still waiting when a newer one
    // is asked for gets nothing without a download.
    void fetch(std::string url, std::function<void(std::optional<std::string>)> done);
    // Ends a download in flight (its `done` gets nothing) and waits; later fetches do nothing.
    void stop();

private:
    const ArtworkLimits limits_;
    std::atomic<uint64_t> newest_{0};
    SerialQueue queue_;
};

}  // namespace pallimor
