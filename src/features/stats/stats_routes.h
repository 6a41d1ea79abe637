#pragma once

#include "features/stats/stats.h"
#include "http/routes.h"

namespace pallimor {

// GET /stats (the snapshot, with "music") and POST /speedtest. Both answer from the
// "stats" queue or at once; neither waits on the route table's queue.
void addStatsRoutes(RouteTable& routes, Stats& stats);

}  // namespace pallimor
