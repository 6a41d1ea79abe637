#pragma once
// Now playing and media control behind the phone's Media view: GET /artwork, POST /media,
// and the snapshot that GET /stats carries under "music".

#include "features/feature.h"
#include "features/now_playing/music.h"

#include <boost/asio/thread_pool.hpp>

namespace pallimor {

class MusicFeature final : public Feature {
public:
    MusicFeature(const FeatureContext& context, std::unique_ptr<PlayerBackend> backend, MusicConfig config = {});

    void addRoutes(RouteTable& routes) override;
    void start() override;
    void stop() override;

    const Music& music() const { return music_; }

private:
    Music music_;
    boost::asio::thread_pool background_{1};  // bringing the player forward
};

}  // namespace pallimor
