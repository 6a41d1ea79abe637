/*
 * Ties a Music object to the service's life cycle: the constructor offers it to other features as
 * their NowPlayingSource, and routes, start and stop pass straight to it.
 */
#include "features/now_playing/music_feature.h"

#include "features/now_playing/music_routes.h"

namespace pallimor {

MusicFeature::MusicFeature(const FeatureContext& context, std::unique_ptr<PlayerBackend> backend, MusicConfig config)
    : music_(std::move(backend), context.workers, config) {
    context.offers.offer<NowPlayingSource>(music_);
}

void MusicFeature::addRoutes(RouteTable& routes) { addMusicRoutes(routes, music_); }

void MusicFeature::start() { music_.start(); }

void MusicFeature::stop() { music_.stop(); }

}  // namespace pallimor
