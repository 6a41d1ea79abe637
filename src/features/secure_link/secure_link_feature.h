#pragma once
// The secure link: the local certificate authority, its server certificate for the LAN
// address, the same API over HTTPS on the HTTPS port, and the trust profile with which an
// iPhone learns to trust the authority. HTTPS serves the account's publicly trusted
// identity instead when the account offers one, and moves to each newer one it receives.

#include "features/feature.h"
#include "features/offers/server_identities.h"
#include "features/secure_link/https_listener.h"
#include "features/secure_link/local_tls.h"

#include <memory>
#include <optional>
#include <string>

namespace pallimor {

class SecureLinkFeature final : public Feature, public LocalIdentity {
public:
    // `routes` is the table HTTPS serves, the same one as plain HTTP.
    SecureLinkFeature(const FeatureContext& context, std::string lanIP, std::shared_ptr<RequestHandler> routes,
                      HTTPSTimings timings = {});

    // "/pallimor.mobileconfig", open to anyone.
    void addRoutes(RouteTable& routes) override;
    // Makes or loads the local identity (the openssl tool may run for a few seconds the
    // first time) and starts HTTPS with the account's identity, else the local one;
    // without either everything stays on plain HTTP.
    void start() override;
    void stop() override;

    const LocalTLS& localTLS() const override { return localTLS_; }
    // The locally issued server identity once start() made it, if it could.
    const std::optional<TLSIdentity>& localIdentity() const override { return localIdentity_; }
    // Whether HTTPS is being served right now; on the main thread. Right after start() this
    // is false when there is no identity or the port could not be taken at the first try.
    bool httpsListening() const { return https_->listening(); }

private:
    MainThread& mainThread_;
    const Offers& offers_;
    std::string lanIP_;
    LocalTLS localTLS_;
    std::shared_ptr<HTTPSListener> https_;
    std::optional<TLSIdentity> localIdentity_;
};

}  // namespace pallimor
