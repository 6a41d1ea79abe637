#pragma once
// The secure link: the local certificate authority, its server certificate for the LAN
// address, the same API over HTTPS on the HTTPS port, and the trust profile with which an
// iPhone learns to trust the authority. HTTPS serves the account's publicly trusted
// identity instead when one is installed for the account's host name.

#include "features/feature.h"
#include "features/secure_link/https_listener.h"
#include "features/secure_link/local_tls.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pallimor {

class SecureLinkFeature final : public Feature {
public:
    // `routes` is the table HTTPS serves, the same one as plain HTTP.
    SecureLinkFeature(const FeatureContext& context, std::string lanIP, std::shared_ptr<RequestHandler> routes,
                      HTTPSTimings timings = {});

    // "/pallimor.mobileconfig", open to anyone.
    void addRoutes(RouteTable& routes) override;
    // Where start() looks first for the identity HTTPS serves; set before start().
    void preferIdentity(std::function<std::optional<TLSIdentity>()> preferred) { preferred_ = std::move(preferred); }
    // Makes or loads the local identity (the openssl tool may run for a few seconds the
    // first time) and starts HTTPS with the preferred identity, else the local one;
    // without either everything stays on plain HTTP.
    void start() override;
    void stop() override;
    // Restarts HTTPS with a newer identity; on the main thread.
    void serve(const TLSIdentity& identity) { https_->start(identity); }

    // The folder, tool and loader of the local authority, which the account's
    // certificate shares.
    const LocalTLS& localTLS() const { return localTLS_; }

    // The locally issued server identity once start() made it, if it could.
    const std::optional<TLSIdentity>& localIdentity() const { return localIdentity_; }
    // Whether HTTPS is being served right now; on the main thread. Right after start() this
    // is false when there is no identity or the port could not be taken at the first try.
    bool httpsListening() const { return https_->listening(); }

private:
    std::string lanIP_;
    LocalTLS localTLS_;
    std::shared_ptr<HTTPSListener> https_;
    std::optional<TLSIdentity> localIdentity_;
    std::function<std::optional<TLSIdentity>()> preferred_;
};

}  // namespace pallimor
