#include "features/secure_link/local_tls.h"

#include "core/files.h"
#include "tls/openssl_tool.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace pallimor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCAExtensions =
    "basicConstraints=critical,CA:TRUE\n"
    "keyUsage=critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier=hash\n";

constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

bool isIPAddress(const std::string& text) {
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

std::string readOrThrow(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path.filename().string());
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "cannot read " + path.filename().string());
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

LocalTLS::LocalTLS(fs::path dir, std::string password, fs::path tool, ConsoleLine say)
    : dir_(std::move(dir)), password_(std::move(password)), tool_(std::move(tool)), say_(std::move(say)) {}

void LocalTLS::openssl(const std::vector<std::string>& arguments) const { runOpenSSL(tool_, dir_, arguments); }

void LocalTLS::write(const std::string& name, const std::string& text) const {
    if (auto ec = writeFileAtomically(dir_ / name, text)) throw std::system_error(ec, "cannot write " + name);
}

void LocalTLS::makeCA() const {
    write("ca.ext", kCAExtensions);
    openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.csr", "-subj", "/CN=Pallimor CA"});
    openssl({"x509", "-req", "-in", "ca.csr", "-signkey", "ca.key", "-sha256", "-days", "3650", "-extfile", "ca.ext",
             "-out", "ca.pem"});
    openssl({"x509", "-in", "ca.pem", "-outform", "der", "-out", kCertificateFile});
    std::error_code ignored;
    fs::permissions(dir_ / "ca.key", kOwnerOnly, ignored);
}

void LocalTLS::makeServerCert(const std::string& ip) const {
    write("server.ext", serverExtensions(ip));
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + ip});
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "800",
             "-sha256", "-extfile", "server.ext", "-out", "server.pem"});
    openssl({"pkcs12", "-export", "-inkey", "server.key", "-in", "server.pem", "-certfile", "ca.pem", "-out", "server.p12",
             "-passout", "pass:" + password_});
    std::error_code ignored;
    fs::permissions(dir_ / "server.key", kOwnerOnly, ignored);
    // The bundle holds the key too, under a password anyone may know.
    fs::permissions(dir_ / "server.p12", kOwnerOnly, ignored);
    write("server.ip", ip);
}

TLSIdentity LocalTLS::loadIdentity(const std::string& p12, const std::string& password) const {
    return identityFromPKCS12(readOrThrow(dir_ / p12), password);
}

std::optional<TLSIdentity> LocalTLS::identity(const std::string& ip) const {
    try {
        // Private keys live here: only the owner may even list the folder.
        if (fs::create_directories(dir_)) fs::permissions(dir_, fs::perms::owner_all);
        if (!fs::exists(dir_ / "ca.key") || !fs::exists(dir_ / "ca.pem")) makeCA();
        // Compared byte for byte: an address with a stray line end counts as stale.
        std::string madeFor = readFile(dir_ / "server.ip").value_or(std::string());
        if (!fs::exists(dir_ / "server.p12") || madeFor != ip) makeServerCert(ip);
        return loadIdentity("server.p12", password_);
    } catch (const std::exception& e) {
        say_(std::string("\xE2\x9A\xA0\xEF\xB8\x8F  HTTPS disabled: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace pallimor
