#include "features/phone_media/phone_media_feature.h"

#include "features/offers/server_identities.h"

namespace pallimor {

PhoneMediaFeature::PhoneMediaFeature(const FeatureContext& context, std::string accessCode,
                                     Result<std::unique_ptr<AudioSystem>> audio, PhoneMediaLimits limits)
    : queue_("phone-media", context.network.io),
      port_(context.options.webSocketPort()),
      say_(context.say),
      offers_(context.offers),
      relay_(std::make_shared<CameraRelay>(context.network.http, RelayLimits{}, context.network.giveBackMemory)),
      server_(std::make_shared<PhoneMediaServer>(queue_, std::move(accessCode),
                                                 AudioOut::create(context.options.micDevice, std::move(audio), context.say),
                                                 context.say, limits, context.network.giveBackMemory)) {
    server_->setOnFrame([relay = relay_](const std::shared_ptr<const std::string>& jpeg) { relay->publish(jpeg); });
    server_->setDictation(context.offers.find<LiveDictation>());
    context.offers.offer<CameraFrames>(*this);
}

// The server's stop() waits for work on queue_, so it has to run while that member still exists.
PhoneMediaFeature::~PhoneMediaFeature() { stop(); }

void PhoneMediaFeature::start() {
    const auto* secure = offers_.find<LocalIdentity>();
    if (!secure || !secure->localIdentity()) return;
    if (auto started = server_->startWebSocket(port_, *secure->localIdentity()); !started)
        say_("\xE2\x9A\xA0\xEF\xB8\x8F  Secure WebSocket failed to start: " + started.error().message);
}

// The destructor calls this again after an explicit stop; stopped_ makes that second call return
// at once.
void PhoneMediaFeature::stop() {
    if (stopped_) return;
    stopped_ = true;
    server_->stop();
}

}  // namespace pallimor
