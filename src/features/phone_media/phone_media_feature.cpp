#include "features/phone_media/phone_media_feature.h"

namespace pallimor {

PhoneMediaFeature::PhoneMediaFeature(const FeatureContext& context, std::string token, std::shared_ptr<AudioOut> audio,
                                     IdentitySource identity, PhoneMediaLimits limits)
    : queue_("phone-media", context.network.io),
      port_(context.options.webSocketPort()),
      say_(context.say),
      identity_(std::move(identity)),
      relay_(std::make_shared<CameraRelay>(context.network.http)),
      server_(std::make_shared<PhoneMediaServer>(queue_, std::move(token), std::move(audio), context.say, limits)) {
    server_->setOnFrame([relay = relay_](const std::shared_ptr<const std::string>& jpeg) { relay->publish(*jpeg); });
}

PhoneMediaFeature::~PhoneMediaFeature() { stop(); }

void PhoneMediaFeature::start() {
    auto identity = identity_ ? identity_() : std::nullopt;
    if (!identity) return;
    if (auto started = server_->startWebSocket(port_, *identity); !started)
        say_("\xE2\x9A\xA0\xEF\xB8\x8F  Secure WebSocket failed to start: " + started.error().message);
}

void PhoneMediaFeature::stop() {
    if (stopped_) return;
    stopped_ = true;
    server_->stop();
}

}  // namespace pallimor
