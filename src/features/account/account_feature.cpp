#include "features/account/account_feature.h"

#include <unistd.h>

#include <array>

namespace pallimor {

namespace {

ServiceClientConfig clientConfig(const Settings& settings) {
    ServiceClientConfig config;
    config.base = settings.string(ServiceClient::kBaseSetting, "");
    config.extraAuthority = settings.string(ServiceClient::kAuthoritySetting, "");
    return config;
}

}  // namespace

AccountFeature::AccountFeature(const FeatureContext& context, const LocalTLS& tls, AccountPlatform platform)
    : session_(context.configDir / "session"),
      service_(clientConfig(context.settings), session_, context.say),
      certificates_(tls, context.settings.string(ZezaVAV::kPasswordSetting, ZezaVAV::kDefaultPassword)),
      account_(AccountDependencies{context.settings, session_, service_, certificates_, context.mainThread,
                                   context.workers, std::move(platform.lanAddress), std::move(platform.computerName),
                                   std::move(platform.openBrowser)}) {}

void AccountFeature::start() { account_.start(); }

void AccountFeature::stop() {
    service_.cancel();  // a call in flight would otherwise hold the account's queues
    account_.stop();
}

std::optional<TLSIdentity> AccountFeature::identity() const { return certificates_.identity(account_.state().hostname); }

std::string computerName() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) return {};
    return name.data();
}

}  // namespace pallimor
