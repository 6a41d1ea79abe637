/*
 * Passes routes, start and stop on to one Stats object. The now playing source is looked up once,
 * when the routes are added, so it must be on offer by then.
 */
#include "features/stats/stats_feature.h"

#include "features/stats/stats_routes.h"

namespace pallimor {

StatsFeature::StatsFeature(const FeatureContext& context, StatsBackends backends, StatsConfig config)
    : stats_(std::move(backends), context.network.io, context.workers, std::move(config)), offers_(context.offers) {}

void StatsFeature::addRoutes(RouteTable& routes) { addStatsRoutes(routes, stats_, offers_.find<NowPlayingSource>()); }

void StatsFeature::start() { stats_.start(); }

void StatsFeature::stop() { stats_.stop(); }

}  // namespace pallimor
