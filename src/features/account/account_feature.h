#pragma once
// The account as a feature of the service: its session file, the service client set up
// from the settings, the certificate store beside the local authority's files, and the
// account itself with its 120-second pass. It adds no routes.

#include "features/account/account.h"
#include "features/account/certificate_store.h"
#include "features/account/service_client.h"
#include "features/account/session_store.h"
#include "features/feature.h"
#include "features/secure_link/local_tls.h"

#include <functional>
#include <optional>
#include <string>

namespace pallimor {

struct AccountPlatform {
    std::function<std::string()> lanAddress;    // read afresh whenever the account needs it
    std::function<std::string()> computerName;  // the name the service gives the computer
    std::function<void(const std::string& url)> openBrowser;
};

class AccountFeature final : public Feature {
public:
    // `tls` holds the folder the account's certificate lives in, beside the local one's.
    AccountFeature(const FeatureContext& context, const LocalTLS& tls, AccountPlatform platform);

    void addRoutes(RouteTable&) override {}
    // Starts the account's timer and, when signed in, a first pass.
    void start() override;
    void stop() override;

    Account& account() { return account_; }
    // The installed account identity, when it is for the account's host name and fresh.
    std::optional<TLSIdentity> identity() const;

private:
    Keychain session_;
    ServiceClient service_;
    ZezaVAV certificates_;
    Account account_;
};

// The computer's own name, for the account service to show; empty when unknown.
std::string computerName();

}  // namespace pallimor
