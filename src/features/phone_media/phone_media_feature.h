#pragma once
// Phone media: the phone's microphone played into an audio device and its camera relayed
// to local viewers (OBS), both arriving over the secure WebSocket on port + 3; the routes
// GET /camera.mjpg and GET /camera.jpg.

#include "features/feature.h"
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

// The TLS identity the WebSocket presents, asked for at start; none keeps it off.
using IdentitySource = std::function<std::optional<TLSIdentity>()>;

class PhoneMediaFeature final : public Feature {
public:
    // `audio` may be null (no output device): audio from the phone is then dropped.
    PhoneMediaFeature(const FeatureContext& context, std::string token, std::shared_ptr<AudioOut> audio,
                      IdentitySource identity, PhoneMediaLimits limits = {});
    ~PhoneMediaFeature() override;

    void addRoutes(RouteTable& routes) override;
    // Starts the secure WebSocket when there is an identity; a failure is said, not fatal.
    void start() override;
    void stop() override;

    // When the newest camera picture arrived (for /info).
    std::optional<std::chrono::steady_clock::time_point> lastFrameAt() const { return server_->latestFrame().at; }
    const PhoneMediaServer& server() const { return *server_; }

private:
    SerialQueue queue_;  // "phone-media", on the network threads; outlives everything below, which runs on it
    uint16_t port_;
    ConsoleLine say_;
    IdentitySource identity_;
    std::shared_ptr<CameraRelay> relay_;
    std::shared_ptr<PhoneMediaServer> server_;
    bool stopped_ = false;
};

}  // namespace pallimor
