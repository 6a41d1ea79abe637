#pragma once
// Phone media: the phone's microphone played into an audio device and its camera relayed
// to local viewers (OBS), both arriving over the secure WebSocket on port + 3 with the
// identity the secure link offers; the routes GET /camera.mjpg and GET /camera.jpg. It
// offers when the camera last sent a picture (CameraFrames).

#include "features/feature.h"
#include "features/offers/camera_frames.h"
#include "features/phone_media/audio_out.h"
#include "features/phone_media/camera_relay.h"
#include "features/phone_media/phone_media_server.h"
#include "tls/tls_identity.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pallimor {

class PhoneMediaFeature final : public Feature, public CameraFrames {
public:
    // `audio` is the sound server reached, or why it could not be: audio from the phone is
    // then dropped (after a console line), as it is when no device matches the option.
    PhoneMediaFeature(const FeatureContext& context, std::string accessCode,
                      Result<std::unique_ptr<AudioSystem>> audio, PhoneMediaLimits limits = {});
    ~PhoneMediaFeature() override;

    void addRoutes(RouteTable& routes) override;
    // Starts the secure WebSocket when the secure link has an identity; a failure is said,
    // not fatal.
    void start() override;
    void stop() override;

    std::optional<std::chrono::steady_clock::time_point> lastFrameAt() const override {
        return server_->latestFrame().at;
    }

private:
    SerialQueue queue_;  // "phone-media", on the network threads; outlives everything below, which runs on it
    uint16_t port_;
    ConsoleLine say_;
    const Offers& offers_;
    std::shared_ptr<CameraRelay> relay_;
    std::shared_ptr<PhoneMediaServer> server_;
    bool stopped_ = false;
};

}  // namespace pallimor
