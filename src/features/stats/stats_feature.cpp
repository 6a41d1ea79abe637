#include "features/stats/stats_feature.h"

#include "features/stats/stats_routes.h"

namespace pallimor {

// The statistics print nothing and use none of the shared services: the context is taken
// only so every feature is built alike.
StatsFeature::StatsFeature(const FeatureContext&, StatsBackends backends, NowPlayingReader nowPlaying, StatsConfig config)
    : stats_(std::move(backends), std::move(config)), nowPlaying_(std::move(nowPlaying)) {}

void StatsFeature::addRoutes(RouteTable& routes) { addStatsRoutes(routes, stats_, nowPlaying_); }

void StatsFeature::start() { stats_.start(); }

void StatsFeature::stop() { stats_.stop(); }

}  // namespace pallimor
