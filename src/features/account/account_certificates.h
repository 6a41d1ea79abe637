#pragma once
// The account's certificate: a publicly trusted one for the computer's own host name,
// which the account service signs, so the phone needs no trust profile. All of it is
// files in the local TLS folder beside the local authority's; the operations keep no state.
//
//   zevo-next.key, zevo-csr.cnf, zevo.csr   the key and request of an order under way
//   zevo.key, zevo.pem, zevo.p12, zevo.host the installed certificate and its host name

#include "core/result.h"
#include "features/secure_link/local_tls.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace pallimor {

// Why `install` refused a chain that does load with the key: its certificate is not one to
// serve for the host asked for. A certificate for the wrong name or out of its validity
// would replace a working one and, being fresh on paper, would never be renewed.
enum class UnfitCertificate { otherHost = 1, notYetValid, expired };
const std::error_category& unfitCertificateCategory();
inline std::error_code make_error_code(UnfitCertificate e) { return {int(e), unfitCertificateCategory()}; }

struct InstalledCertificate {
    std::string hostname;
    std::chrono::system_clock::time_point expires;
};

class AccountCertificates {
public:
    static constexpr const char* kDefaultPassword = "marblequint";
    static constexpr const char* kPasswordSetting = "accountIdentityPassword";
    // A request is reused this long for the same host, so passes during one order send
    // the same key.
    static constexpr std::chrono::seconds kReuseRequestFor{900};

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `tls` gives the folder, the openssl tool and the bundle loader; `password` protects
    // the bundles.
    AccountCertificates(const LocalTLS& tls, std::string password, Clock clock = std::chrono::system_clock::now)
        : tls_(tls), password_(std::move(password)), clock_(std::move(clock)) {}

    // The installed identity, only for the host name it was made for and before it runs out.
    std::optional<TLSIdentity> identity(const std::optional<std::string>& hostname) const;
    // The installed certificate's host name and expiry.
    std::optional<InstalledCertificate> current() const;
    // The end of validity of the first certificate of "zevo.pem".
    std::optional<std::chrono::system_clock::time_point> expiry() const;

    // The PEM request for `hostname`: the one made in the last 15 minutes for the same
    // host, else a fresh P-256 key and request.
    Result<std::string> makeCSR(const std::string& hostname) const;
    // Installs the signed chain (leaf first) with the key of the last request. The chain is
    // proven to load with the key, and its certificate to name `hostname` and be valid now
    // (else an UnfitCertificate error), before any installed file is replaced.
    Result<TLSIdentity> install(const std::string& chainPEM, const std::string& hostname) const;

private:
    std::filesystem::path file(const char* name) const { return tls_.dir() / name; }
    std::optional<std::string> reusableRequest(const std::string& hostname) const;

    const LocalTLS& tls_;
    std::string password_;
    Clock clock_;
};

// Whether `name` is a DNS host name (letters, digits, hyphens and dots, at most 253
// characters): only such a name is written into the request's configuration.
bool isHostName(const std::string& name);

}  // namespace pallimor

template <>
struct std::is_error_code_enum<pallimor::UnfitCertificate> : std::true_type {};
