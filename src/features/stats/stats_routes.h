#pragma once

#include "features/stats/stats.h"
#include "http/routes.h"

#include <functional>

namespace pallimor {

// What is playing, for the snapshot's "music" key: {} when nothing is. It must only take
// a short lock, since it runs on the "stats" queue.
using NowPlayingReader = std::function<nlohmann::ordered_json()>;

// GET /stats (the snapshot, with "music") and POST /speedtest. Both answer from the
// "stats" queue or at once; neither waits on the route table's queue.
void addStatsRoutes(RouteTable& routes, Stats& stats, NowPlayingReader nowPlaying);

}  // namespace pallimor
