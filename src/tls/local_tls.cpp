/*
 * Keeps a certificate authority and a server identity as files in one folder and makes them by
 * running openssl there. The entry point is identity(): it prepares the folder, makes the
 * authority if its files are missing, makes the server certificate if the bundle is missing or was
 * made for another address, then loads the bundle. The steps build on each other's files, so their
 * order is fixed. A failing step throws, and identity() turns that into a console line and an
 * empty result.
 */
#include "tls/local_tls.h"

#include "core/files.h"
#include "tls/openssl_tool.h"

#include <arpa/inet.h>
#include <system_error>

namespace pallimor {

namespace fs = std::filesystem;

namespace {

// CA:TRUE and keyCertSign are what let clients accept certificates signed by this one.
constexpr const char* kCAExtensions =
    "basicConstraints=critical,CA:TRUE\n"
    "keyUsage=critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier=hash\n";

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

bool isIPAddress(const std::string& text) {
    // Sixteen bytes hold the larger of the two results: IPv6 fills all of them, IPv4 only four.
    unsigned char address[16];
    return inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// Without a LAN address the service only knows "localhost", which is no IP address: the
// certificate then names the loopback address and host name alone.
std::string serverExtensions(const std::string& ip) {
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

void LocalTLS::openssl(const std::vector<std::string>& arguments) const {
    // The tool runs inside dir_, which is why the commands below can use bare file names.
    runOpenSSL(tool_, dir_, arguments, toolTimeout_);
}

void LocalTLS::write(const std::string& name, const std::string& text) const {
    if (auto ec = writeFileAtomically(dir_ / name, text)) throw std::system_error(ec, "cannot write " + name);
}

void LocalTLS::makeCA() const {
    write("ca.ext", kCAExtensions);
    openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.csr", "-subj", "/CN=Pallimor CA"});
    // Signing the request with its own key makes the authority self-signed. The next command only
    // converts the result to DER.
    openssl({"x509", "-req", "-in", "ca.csr", "-signkey", "ca.key", "-sha256", "-days", "3650", "-extfile", "ca.ext",
             "-out", "ca.pem"});
    openssl({"x509", "-in", "ca.pem", "-outform", "der", "-out", kCertificateFile});
    std::error_code ignored;
    // The error code overload keeps a failure to set permissions from throwing, so it does not
    // stop the set-up.
    fs::permissions(dir_ / "ca.key", kOwnerOnly, ignored);
}

void LocalTLS::makeServerCert(const std::string& ip) const {
    write("server.ext", serverExtensions(ip));
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + ip});
    // Needs "ca.pem" and "ca.key" from makeCA. The extensions come from the file written above.
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "800",
             "-sha256", "-extfile", "server.ext", "-out", "server.pem"});
    openssl({"pkcs12", "-export", "-inkey", "server.key", "-in", "server.pem", "-certfile", "ca.pem", "-out", "server.p12",
             "-passout", "pass:" + password_});
    std::error_code ignored;
    fs::permissions(dir_ / "server.key", kOwnerOnly, ignored);
    // The bundle holds the key too, under a password anyone may know.
    fs::permissions(dir_ / "server.p12", kOwnerOnly, ignored);
    // Reached only when every command succeeded, since a failing one throws. Until then the file
    // names the previous address, or is absent.
    write("server.ip", ip);
}

TLSIdentity LocalTLS::loadIdentity(const std::string& p12, const std::string& password) const {
    std::error_code error;
    auto bytes = readFile(dir_ / p12, error);
    if (!bytes) throw std::system_error(error, "cannot read " + fs::path(p12).filename().string());
    return identityFromPKCS12(*bytes, password);
}

std::optional<TLSIdentity> LocalTLS::identity(const std::string& ip) const {
    try {
        // Private keys live here: only the owner may even list the folder.
        if (fs::create_directories(dir_)) fs::permissions(dir_, fs::perms::owner_all);
        // The key and the certificate are only useful as a pair, so losing either one makes both
        // anew.
        if (!fs::exists(dir_ / "ca.key") || !fs::exists(dir_ / "ca.pem")) makeCA();
        // Compared byte for byte: an address with a stray line end counts as stale.
        std::string madeFor = readFile(dir_ / "server.ip").value_or(std::string());
        // A missing "server.ip" reads as an empty string, which differs from any real address and
        // so forces a new certificate.
        if (!fs::exists(dir_ / "server.p12") || madeFor != ip) makeServerCert(ip);
        return loadIdentity("server.p12", password_);
    } catch (const std::exception& e) {
        say_(std::string("\xE2\x9A\xA0\xEF\xB8\x8F  HTTPS disabled: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace pallimor
