#pragma once

#include "features/stats/stats.h"
#include "http/routes.h"

namespace pallimor {

// GET /stats (the snapshot, with "music") and POST /speedtest.
void addStatsRoutes(RouteTable& routes, Stats& stats);

}  // namespace pallimor
