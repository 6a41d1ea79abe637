#pragma once
// Now playing and media control behind the phone's Media view: GET /artwork, POST /media,
// and the snapshot that GET /stats carries under "music" (offered as NowPlayingSource).

#include "features/feature.h"
#include "features/now_playing/now_playing.h"

namespace pallimor {

class NowPlayingFeature final : public Feature {
public:
    NowPlayingFeature(const FeatureContext& context, std::unique_ptr<PlayerBackend> backend, NowPlayingConfig config = {});

    void addRoutes(RouteTable& routes) override;
    void start() override;
    void stop() override;

private:
    Offers& offers_;
    NowPlaying nowPlaying_;
};

}  // namespace pallimor
