#pragma once
// The statistics behind the phone's Stats view: GET /stats and POST /speedtest.

#include "features/feature.h"
#include "features/stats/stats.h"
#include "features/stats/stats_routes.h"

namespace pallimor {

class StatsFeature final : public Feature {
public:
    // `nowPlaying` fills the snapshot's "music" key; without one it is {}.
    StatsFeature(const FeatureContext& context, StatsBackends backends, NowPlayingReader nowPlaying = {},
                 StatsConfig config = {});

    void addRoutes(RouteTable& routes) override;
    void start() override;
    void stop() override;

private:
    Stats stats_;
    NowPlayingReader nowPlaying_;
};

}  // namespace pallimor
