/*
 * Owns the NowPlaying object and offers it to other features under two interfaces, then forwards
 * start and stop to it.
 */
#include "features/now_playing/now_playing_feature.h"

#include "features/now_playing/now_playing_routes.h"
#include "features/offers/outcome_log.h"

namespace pallimor {

NowPlayingFeature::NowPlayingFeature(const FeatureContext& context, std::unique_ptr<PlayerBackend> backend, NowPlayingConfig config)
    : offers_(context.offers), nowPlaying_(std::move(backend), context.workers, config) {
    context.offers.offer<NowPlayingSource>(nowPlaying_);
    context.offers.offer<MediaControl>(nowPlaying_);
}

void NowPlayingFeature::addRoutes(RouteTable& routes) {
    // Looked up here, not in the constructor: by now every feature is built, so a later one's
    // offer can be found.
    addNowPlayingRoutes(routes, nowPlaying_, offers_.find<OutcomeLog>());
}

void NowPlayingFeature::start() { nowPlaying_.start(); }

void NowPlayingFeature::stop() { nowPlaying_.stop(); }

}  // namespace pallimor
