/*
 * Provides the HTTPS identity, signed by a private certificate authority kept in one folder, and
 * makes what is missing with the openssl tool. identity() goes through makeOrLoad(), which first
 * sees to the authority, then reuses the stored bundle if it still fits, and otherwise issues a
 * new one. The files are the only state carried between runs, so a later start finds the same
 * authority. A failure ends as a console warning and no identity.
 */
#include "features/secure_link/local_tls.h"

#include "core/files.h"
#include "tls/openssl_tool.h"

#include <arpa/inet.h>
#include <ctime>
#include <system_error>

namespace pallimor {

namespace fs = std::filesystem;

namespace {

// Clients that check the chain accept a server certificate only if its issuer is marked as an
// authority allowed to sign certificates.
constexpr const char* kCAExtensions =
    "basicConstraints=critical,CA:TRUE\n"
    "keyUsage=critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier=hash\n";

const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F  ";

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

bool isIPAddress(const std::string& text) {
    // Sixteen bytes hold the larger of the two forms, IPv6.
    unsigned char address[16];
    return inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// Without a LAN address the service only knows "localhost", which is no IP address: the
// certificate then names the loopback address and host name alone.
std::string serverExtensions(const std::string& ip) {
    // The comma belongs to the optional entry, so the list below is well formed with or without
    // it.
    std::string names = isIPAddress(ip) ? "IP:" + ip + "," : "";
    return "basicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\n"
           "subjectAltName=" + names + "IP:127.0.0.1,DNS:localhost";
}

}  // namespace

LocalTLS::LocalTLS(fs::path dir, std::string password, fs::path tool, ConsoleLine say, std::chrono::milliseconds toolTimeout)
    : dir_(std::move(dir)),
      password_(std::move(password)),
      tool_(std::move(tool)),
      say_(std::move(say)),
      toolTimeout_(toolTimeout) {}

Result<void> LocalTLS::openssl(const std::vector<std::string>& arguments) const {
    return runOpenSSL(tool_, dir_, arguments, toolTimeout_);
}

Result<void> LocalTLS::write(const std::string& name, const std::string& text) const {
    if (auto ec = writeFileAtomically(dir_ / name, text)) return Error{"cannot write " + name + ": " + ec.message(), ec};
    return {};
}

// Each step runs only if the one before succeeded: a new key with its request, a certificate
// signed with that same key, then the same certificate in binary form.
Result<void> LocalTLS::makeCA() const {
    Result<void> made = write("ca.ext", kCAExtensions);
    if (made)
        made = openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.csr", "-subj",
                        "/CN=Pallimor CA"});
    if (made)
        made = openssl({"x509", "-req", "-in", "ca.csr", "-signkey", "ca.key", "-sha256", "-days", "3650", "-extfile",
                        "ca.ext", "-out", "ca.pem"});
    if (made) made = openssl({"x509", "-in", "ca.pem", "-outform", "der", "-out", kCertificateFile});
    std::error_code ignored;
    // Done even after a failed step, because the key may already be on disk, and -nodes leaves it
    // unencrypted. An error here does not change the result.
    fs::permissions(dir_ / "ca.key", kOwnerOnly, ignored);
    return made;
}

Result<void> LocalTLS::makeServerCert(const std::string& ip) const {
    Result<void> made = write("server.ext", serverExtensions(ip));
    if (made)
        made = openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                        "/CN=" + ip});
    if (made)
        made = openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                        "-days", "800", "-sha256", "-extfile", "server.ext", "-out", "server.pem"});
    // The authority's certificate goes into the bundle as well, so the server's key and its chain
    // are in one file.
    if (made)
        made = openssl({"pkcs12", "-export", "-inkey", "server.key", "-in", "server.pem", "-certfile", "ca.pem", "-out",
                        "server.p12", "-passout", "pass:" + password_});
    std::error_code ignored;
    fs::permissions(dir_ / "server.key", kOwnerOnly, ignored);
    // The bundle holds the key too, under a password anyone may know.
    fs::permissions(dir_ / "server.p12", kOwnerOnly, ignored);
    // Written last, so a run that fails earlier never records an address whose bundle was not
    // finished.
    if (made) made = write("server.ip", ip);
    return made;
}

Result<TLSIdentity> LocalTLS::loadIdentity(const std::string& p12, const std::string& password) const {
    std::error_code error;
    auto bytes = readFile(dir_ / p12, error);
    if (!bytes) return Error{"cannot read " + fs::path(p12).filename().string() + ": " + error.message(), error};
    return identityFromPKCS12(*bytes, password);
}

Result<TLSIdentity> LocalTLS::makeOrLoad(const std::string& ip) const {
    // Private keys live here: only the owner may even list the folder.
    std::error_code ec;
    // create_directories is true only when it made the folder, so the permissions of an existing
    // one are left as they are. Both calls report through ec, checked once below.
    if (fs::create_directories(dir_, ec)) fs::permissions(dir_, fs::perms::owner_all, ec);
    if (ec) return Error{"cannot make " + dir_.string() + ": " + ec.message(), ec};
    removeStaleTemporaries(dir_, {"ca.ext", "server.ext", "server.ip"});  // left by a killed start
    auto present = [this](const char* name) {
        std::error_code ignored;
        return fs::exists(dir_ / name, ignored);
    };
    // Noted before anything is made: on a first start no phone can have trusted an earlier
    // authority, and the warning below is left out.
    const bool hadBundle = present("server.p12");
    bool newCA = false;
    // Signing needs both files, so losing either one means a new authority.
    if (!present("ca.key") || !present("ca.pem")) {
        if (auto made = makeCA(); !made) return made.error();
        newCA = true;
        if (hadBundle) say_(kWarning + "A new certificate authority was made: a phone that trusted the old one must install the profile again.");
    }
    // Compared byte for byte: an address with a stray line end counts as stale. A bundle
    // signed by an earlier CA would no longer chain to the profile the phone installs.
    std::string madeFor = readFile(dir_ / "server.ip").value_or(std::string());
    if (hadBundle && !newCA && madeFor == ip) {
        // If the stored bundle cannot be kept, control falls through to issuing a new one.
        if (auto kept = keptIdentity()) return std::move(*kept);
    }
    if (auto made = makeServerCert(ip); !made) return made.error();
    return loadIdentity("server.p12", password_);
}

// Says why a bundle is not reused and returns nothing. The replacement is signed by the same
// authority, so a phone that trusts it need not install the profile again.
std::optional<TLSIdentity> LocalTLS::keptIdentity() const {
    auto loaded = loadIdentity("server.p12", password_);
    if (!loaded) {
        say_(kWarning + "The HTTPS certificate could not be loaded (" + loaded.error().message + "); making a new one.");
        return std::nullopt;
    }
    const std::time_t now = std::time(nullptr);
    // Tested first because an expired certificate would also pass the wider test below and get the
    // wrong message.
    if (expiresBy(*loaded->certificate, now)) {
        say_(kWarning + "The HTTPS certificate has expired; making a new one.");
        return std::nullopt;
    }
    // time_t arithmetic needs plain seconds: 30 days, as the message has it, come to 2,592,000.
    if (expiresBy(*loaded->certificate, now + std::chrono::seconds(kRenewBefore).count())) {
        say_(kWarning + "The HTTPS certificate expires within 30 days; making a new one.");
        return std::nullopt;
    }
    return std::move(loaded).value();
}

std::optional<TLSIdentity> LocalTLS::identity(const std::string& ip) const {
    auto identity = makeOrLoad(ip);
    if (identity) return std::move(identity).value();
    say_(kWarning + "HTTPS disabled: " + identity.error().message);
    return std::nullopt;
}

}  // namespace pallimor
