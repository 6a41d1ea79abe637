#pragma once
// The local certificate authority: a CA of our own, made once with the openssl tool and
// kept, and a server certificate for the computer's LAN address that it signs, re-made
// whenever that address changes. The phone trusts the CA once (through the trust
// profile); every later server certificate is then trusted too.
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

    // `password` protects "server.p12"; `tool` is the openssl executable; each run of it
    // is stopped after `toolTimeout`.
    LocalTLS(std::filesystem::path dir, std::string password, std::filesystem::path tool = "/usr/bin/openssl",
             ConsoleLine say = consoleLines(), std::chrono::milliseconds toolTimeout = kOpenSSLTimeout);

    const std::filesystem::path& dir() const { return dir_; }

    // Runs the tool once in the folder. Throws as runOpenSSL does.
    void openssl(const std::vector<std::string>& arguments) const;
    // A fresh CA: "ca.ext", "ca.key" (0600), "ca.csr", "ca.pem", "pallimor-ca.cer".
    void makeCA() const;
    // A fresh server certificate and bundle for `ip`, signed by the CA; "server.ip" last,
    // so an interrupted run is redone at the next start.
    void makeServerCert(const std::string& ip) const;
    // Reads the bundle `p12` in the folder. Throws std::system_error when it cannot be
    // read, TLSError when it cannot be loaded.
    TLSIdentity loadIdentity(const std::string& p12, const std::string& password) const;
    // The server identity for `ip`, making only what is missing or stale. Never throws:
    // prints "⚠️  HTTPS disabled: …" and gives nothing.
    std::optional<TLSIdentity> identity(const std::string& ip) const;

private:
    void write(const std::string& name, const std::string& text) const;

    std::filesystem::path dir_;
    std::string password_;
    std::filesystem::path tool_;
    ConsoleLine say_;
    std::chrono::milliseconds toolTimeout_;
};

}  // namespace pallimor
