#include "features/secure_link/secure_link_feature.h"

namespace pallimor {

SecureLinkFeature::SecureLinkFeature(const FeatureContext& context, std::string lanIP,
                                     std::shared_ptr<RequestHandler> routes, HTTPSTimings timings)
    : lanIP_(std::move(lanIP)),
      localTLS_(context.configDir / "tls",
                context.settings.string(LocalTLS::kPasswordSetting, LocalTLS::kDefaultPassword), "/usr/bin/openssl",
                context.say),
      https_(std::make_shared<HTTPSListener>(context.network, context.options.httpsPort(), context.mainThread,
                                             std::move(routes), context.say, timings)) {}

void SecureLinkFeature::start() {
    localIdentity_ = localTLS_.identity(lanIP_);
    std::optional<TLSIdentity> identity = preferred_ ? preferred_() : std::nullopt;
    if (!identity) identity = localIdentity_;
    if (identity) https_->start(*identity);
}

void SecureLinkFeature::stop() { https_->stop(); }

}  // namespace pallimor
