#pragma once

#include "features/offers/now_playing_source.h"
#include "features/stats/stats.h"
#include "http/routes.h"

namespace pallimor {

// GET /stats (the snapshot, with what `nowPlaying` plays under "music", {} without one)
// and POST /speedtest. Both answer from the "stats" queue or at once; neither waits on
// the route table's queue.
void addStatsRoutes(RouteTable& routes, Stats& stats, const NowPlayingSource* nowPlaying);

}  // namespace pallimor
