/*
 * Start-up settles on one server identity, the account's if it has one and otherwise the locally
 * issued one, and hands it to a shared listener. Later account identities reach that same listener
 * through a callback.
 */
#include "features/secure_link/secure_link_feature.h"

namespace pallimor {

SecureLinkFeature::SecureLinkFeature(const FeatureContext& context, std::string lanIP,
                                     std::shared_ptr<RequestHandler> routes, HTTPSTimings timings)
    : mainThread_(context.mainThread),
      offers_(context.offers),
      lanIP_(std::move(lanIP)),
      localTLS_(context.configDir / "tls",
                context.settings.string(LocalTLS::kPasswordSetting, LocalTLS::kDefaultPassword), "/usr/bin/openssl",
                context.say),
      https_(std::make_shared<HTTPSListener>(context.network, context.options.httpsPort(), context.mainThread,
                                             std::move(routes), context.say, timings)) {
    context.offers.offer<LocalIdentity>(*this);
}

void SecureLinkFeature::start() {
    // Made even when the account's identity will be served, because localIdentity() hands it out.
    localIdentity_ = localTLS_.identity(lanIP_);
    auto* account = offers_.find<AccountIdentity>();
    std::optional<TLSIdentity> identity = account ? account->identity() : std::nullopt;
    if (!identity) identity = localIdentity_;
    if (identity) https_->start(*identity);
    // Reached even if no identity was found above, so HTTPS can still begin with the account's
    // first one.
    if (!account) return;
    // Each newer account certificate is served as soon as it is installed.
    account->onNewIdentity([&mainThread = mainThread_, weak = std::weak_ptr<HTTPSListener>(https_)](const TLSIdentity& fresh) {
        // The task owns a copy of `fresh`, since the reference may be gone when it runs; the weak
        // pointer makes it do nothing once the listener is destroyed.
        mainThread.post([weak, fresh] {
            if (auto https = weak.lock()) https->start(fresh);
        });
    });
}

void SecureLinkFeature::stop() { https_->stop(); }

}  // namespace pallimor
