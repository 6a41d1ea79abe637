#include "features/stats/stats_feature.h"

#include "features/stats/stats_routes.h"

namespace pallimor {

StatsFeature::StatsFeature(const FeatureContext& context, StatsBackends backends, NowPlayingReader nowPlaying,
                           StatsConfig config)
    : stats_(std::move(backends), context.network.io, context.workers, std::move(config)),
      nowPlaying_(std::move(nowPlaying)) {}

void StatsFeature::addRoutes(RouteTable& routes) { addStatsRoutes(routes, stats_, nowPlaying_); }

void StatsFeature::start() { stats_.start(); }

void StatsFeature::stop() { stats_.stop(); }

}  // namespace pallimor
