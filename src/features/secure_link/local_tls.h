#pragma once
// The local certificate authority: a CA of our own, made once with the openssl tool and
// kept, and a server certificate for the computer's LAN address that it signs. The server
// certificate is re-made whenever it no longer serves: the address changed, the CA is new,
// it expires within 30 days, or its bundle does not open (damaged, or the password setting
// changed). The phone trusts the CA once (through the trust profile); every later server
// certificate is then trusted too.
//
// Everything lives in one folder (normally ~/.pallimor/tls); the files are the state.

#include "core/console.h"
#include "tls/openssl_tool.h"
#include "tls/tls_identity.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pallimor {

class LocalTLS {
public:
    static constexpr const char* kDefaultPassword = "quillbarnetz";
    static constexpr const char* kPasswordSetting = "localIdentityPassword";
    static constexpr const char* kCertificateFile = "pallimor-ca.cer";  // the CA, DER
    // A server certificate is renewed this long before it runs out, so a phone never meets
    // an expired one between two starts.
    static constexpr std::chrono::hours kRenewBefore{24 * 30};

    // `password` protects "server.p12"; `tool` is the openssl executable; each run of it
    // is stopped after `toolTimeout`.
    LocalTLS(std::filesystem::path dir, std::string password, std::filesystem::path tool = "/usr/bin/openssl",
             ConsoleLine say = consoleLines(), std::chrono::milliseconds toolTimeout = kOpenSSLTimeout);

    const std::filesystem::path& dir() const { return dir_; }

    // Runs the tool once in the folder; fails as runOpenSSL does.
    Result<void> openssl(const std::vector<std::string>& arguments) const;
    // A fresh CA: "ca.ext", "ca.key" (0600), "ca.csr", "ca.pem", "pallimor-ca.cer".
    Result<void> makeCA() const;
    // A fresh server certificate and bundle for `ip`, signed by the CA; "server.ip" last,
    // so an interrupted run is redone at the next start.
    Result<void> makeServerCert(const std::string& ip) const;
    // Reads the bundle `p12` in the folder; fails with "cannot read <name>: <reason>" or
    // as identityFromPKCS12 does.
    Result<TLSIdentity> loadIdentity(const std::string& p12, const std::string& password) const;
    // The server identity for `ip`, making only what is missing or stale; prints a line
    // when it replaces files that were there.
    Result<TLSIdentity> makeOrLoad(const std::string& ip) const;
    // The same, for start-up: a failure prints "⚠️  HTTPS disabled: …" and gives nothing.
    std::optional<TLSIdentity> identity(const std::string& ip) const;

private:
    Result<void> write(const std::string& name, const std::string& text) const;
    // The identity in "server.p12" unless it does not load or runs out soon, which it says.
    std::optional<TLSIdentity> keptIdentity() const;

    std::filesystem::path dir_;
    std::string password_;
    std::filesystem::path tool_;
    ConsoleLine say_;
    std::chrono::milliseconds toolTimeout_;
};

}  // namespace pallimor
