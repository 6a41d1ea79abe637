#pragma once
// The account as a feature of the service: its session file, the service client set up
// from the settings, the certificate store beside the local authority's files (which the
// secure link, made before it, offers), and the account itself with its 120-second pass.
// It offers the account to the tray (AccountControl) and its identity to the secure link
// (AccountIdentity). It adds no routes.

#include "features/account/account.h"
#include "features/account/account_certificates.h"
#include "features/account/service_client.h"
#include "features/account/session_file.h"
#include "features/feature.h"
#include "features/offers/server_identities.h"

#include <functional>
#include <optional>
#include <string>

namespace pallimor {

struct AccountPlatform {
    std::function<std::string()> lanAddress;    // read afresh whenever the account needs it
    std::function<std::string()> computerName;  // the name the service gives the computer
    std::function<void(const std::string& url)> openBrowser;
};

class AccountFeature final : public Feature, public AccountIdentity {
public:
    AccountFeature(const FeatureContext& context, AccountPlatform platform);

    // Starts the account's timer and, when signed in, a first pass.
    void start() override;
    void stop() override;

    std::optional<TLSIdentity> identity() const override;
    void onNewIdentity(std::function<void(const TLSIdentity&)> receiver) override {
        account_.setOnCertificate(std::move(receiver));
    }

private:
    SessionFile session_;
    ServiceClient service_;
    AccountCertificates certificates_;
    Account account_;
};

}  // namespace pallimor
