#include "features/stats/stats_feature.h"

#include "features/stats/stats_routes.h"

namespace pallimor {

StatsFeature::StatsFeature(const FeatureContext& context, StatsBackends backends, StatsConfig config)
    // The "stats" queue shares the "http" queue's one thread: the sampler's tick then wakes
    // that thread alone (on the network pool each tick woke both of its threads), and a
    // snapshot asked for by a request needs no hop to another thread.
    : stats_(std::move(backends), context.network.http.context(), context.workers, std::move(config)), offers_(context.offers) {}

void StatsFeature::addRoutes(RouteTable& routes) { addStatsRoutes(routes, stats_, offers_.find<NowPlayingSource>()); }

void StatsFeature::start() { stats_.start(); }

void StatsFeature::stop() { stats_.stop(); }

}  // namespace pallimor
