#pragma once
// Now playing and media control behind the phone's Media view: GET /artwork, POST /media,
// and the snapshot that GET /stats carries under "music" (offered as NowPlayingSource).

#include "features/feature.h"
#include "features/now_playing/music.h"

namespace pallimor {

class MusicFeature final : public Feature {
public:
    MusicFeature(const FeatureContext& context, std::unique_ptr<PlayerBackend> backend, MusicConfig config = {});

    void addRoutes(RouteTable& routes) override;
    void start() override;
    void stop() override;

private:
    Music music_;
};

}  // namespace pallimor
