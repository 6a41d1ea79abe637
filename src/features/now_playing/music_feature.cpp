#include "features/now_playing/music_feature.h"

#include "features/now_playing/music_routes.h"

namespace pallimor {

// Now playing prints nothing and uses none of the shared services: the context is taken
// only so every feature is built alike.
MusicFeature::MusicFeature(const FeatureContext&, std::unique_ptr<PlayerBackend> backend, MusicConfig config)
    : music_(std::move(backend), config) {}

void MusicFeature::addRoutes(RouteTable& routes) { addMusicRoutes(routes, music_, background_); }

void MusicFeature::start() { music_.start(); }

void MusicFeature::stop() {
    music_.stop();  // ends a raise still running, so the wait below is short
    background_.join();
}

}  // namespace pallimor
