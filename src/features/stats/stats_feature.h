#pragma once
// The statistics behind the phone's Stats view: GET /stats and POST /speedtest. The
// snapshot carries what now playing offers, when it is there.

#include "features/feature.h"
#include "features/stats/stats.h"

namespace pallimor {

class StatsFeature final : public Feature {
public:
    StatsFeature(const FeatureContext& context, StatsBackends backends, StatsConfig config = {});

    void addRoutes(RouteTable& routes) override;
    void start() override;
    void stop() override;

private:
    Stats stats_;
    const Offers& offers_;
};

}  // namespace pallimor
