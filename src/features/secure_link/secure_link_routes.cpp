#include "features/secure_link/secure_link_feature.h"

#include "core/files.h"
#include "features/secure_link/trust_profile.h"
#include "http/routes.h"

namespace pallimor {

void SecureLinkFeature::addRoutes(RouteTable& routes) {
    // Read afresh on each request, so a re-made authority is served at once.
    routes.addPublic("/pallimor.mobileconfig", [file = localTLS_.dir() / LocalTLS::kCertificateFile](
                                                   const HTTPRequest&, const std::shared_ptr<HTTPConnection>& connection) {
        auto certificate = readFile(file);
        if (!certificate) return connection->respond(404, "no certificate yet");
        connection->respond(200, "application/x-apple-aspen-config", trustProfile(*certificate));
    });
    // The same authority for Android, which installs a CA certificate from its DER file.
    // Unlike the profile it needs the code: only a paired phone is told how to trust us.
    routes.add("GET", "/pallimor-ca.cer", [file = localTLS_.dir() / LocalTLS::kCertificateFile](
                                              const HTTPRequest&, const std::shared_ptr<HTTPConnection>& connection) {
        auto certificate = readFile(file);
        if (!certificate) return connection->respond(404, "no certificate yet");
        connection->respond(200, "application/x-x509-ca-cert", *certificate);
    });
}

}  // namespace pallimor
