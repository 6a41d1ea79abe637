/*
 * Assembles the account from the settings and from what other features offer, then offers it back
 * to them. The constructor wires session file, client and certificate store into the account,
 * start() and stop() hand control to it, and identity() looks up the store's certificate for the
 * account's present host name.
 */
#include "features/account/account_feature.h"

#include <stdexcept>

namespace pallimor {

namespace {

ServiceClientConfig clientConfig(const Settings& settings) {
    ServiceClientConfig config;
    config.base = settings.string(ServiceClient::kBaseSetting, "");
    config.extraAuthority = settings.string(ServiceClient::kAuthoritySetting, "");
    return config;
}

// The account's certificate lives beside the local authority's files.
const LocalTLS& localAuthority(const Offers& offers) {
    const auto* secure = offers.find<LocalIdentity>();
    if (!secure) throw std::logic_error("the account is made after the secure link, whose files it shares");
    // AccountCertificates keeps a reference to this object, so its owner must outlive the account
    // feature.
    return secure->localTLS();
}

}  // namespace

// Members are built in the order the class declares them, so account_ must stay last there: it is
// handed the other three.
AccountFeature::AccountFeature(const FeatureContext& context, AccountPlatform platform)
    : session_(context.configDir / "session"),
      service_(clientConfig(context.settings), session_, context.say),
      certificates_(localAuthority(context.offers),
                    context.settings.string(AccountCertificates::kPasswordSetting, AccountCertificates::kDefaultPassword)),
      account_(AccountDependencies{context.settings, session_, service_, certificates_, context.mainThread,
                                   context.workers, std::move(platform.lanAddress), std::move(platform.computerName),
                                   std::move(platform.openBrowser)}) {
    context.offers.offer<AccountControl>(account_);
    context.offers.offer<AccountIdentity>(*this);
}

void AccountFeature::start() { account_.start(); }

void AccountFeature::stop() {
    service_.cancel();  // a call in flight would otherwise hold the account's queues
    account_.stop();
}

std::optional<TLSIdentity> AccountFeature::identity() const { return certificates_.identity(account_.state().hostname); }

}  // namespace pallimor
