/*
 * Carries one host's certificate from request to installed bundle, all through files in the TLS
 * folder. makeCSR() leaves a key and a request there; once the signed chain comes back, install()
 * bundles it with that key, checks the result and only then replaces the installed files.
 * identity() loads the installed bundle, but only after current() and expiry() have found the
 * right host name and a date still ahead. The steps meet only in those files, so install() depends
 * on the key the latest makeCSR() left.
 */
#include "features/account/account_certificates.h"

#include "core/files.h"
#include "core/text.h"
#include "tls/tls_identity.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>
#include <ctime>

namespace fs = std::filesystem;

namespace pallimor {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Base64 with every character outside its alphabet skipped (line ends included).
std::optional<std::string> decodeBase64Loosely(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') clean += c;
    while (!clean.empty() && clean.size() % 4 != 0 && clean.back() == '=') clean.pop_back();
    // Surplus '=' is gone by now: "TWE==" was cut to "TWE=", while a bare "TWE" gets its sign back
    // below. One character beyond a multiple of four holds 6 bits, less than a byte, so such text
    // is refused.
    if (clean.empty() || clean.size() % 4 == 1) return std::nullopt;
    while (clean.size() % 4) clean += '=';
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(clean.data()),
                            int(clean.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t padding = clean.size() - clean.find_last_not_of('=') - 1;
    // For "TWE=" n is 3 and padding 1, which leaves the two bytes "Ma". The std::min keeps the
    // subtraction from wrapping for "====", whose padding of 4 exceeds the block's 3 bytes.
    out.resize(size_t(n) - std::min(padding, size_t(n)));
    return out;
}

// One text covers all values because fitToServe() puts the particular reason in the Error's own
// message; the code's value tells the cases apart.
class UnfitCertificateCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "pallimor.account-certificate"; }
    std::string message(int) const override { return "the issued certificate cannot be served"; }
};

// Whether `certificate` may be served for `hostname` at `now`.
Result<void> fitToServe(const X509& certificate, const std::string& hostname, std::chrono::system_clock::time_point now) {
    auto unfit = [](UnfitCertificate why, std::string message) { return Error{std::move(message), make_error_code(why)}; };
    const std::time_t when = std::chrono::system_clock::to_time_t(now);
    if (!namesHost(certificate, hostname))
        return unfit(UnfitCertificate::otherHost, "the issued certificate is not for " + hostname);
    if (beginsAfter(certificate, when)) return unfit(UnfitCertificate::notYetValid, "the issued certificate is not valid yet");
    if (expiresBy(certificate, when)) return unfit(UnfitCertificate::expired, "the issued certificate has expired");
    return {};
}

}  // namespace

// Error categories compare by address, so all codes must refer to this single object.
const std::error_category& unfitCertificateCategory() {
    static const UnfitCertificateCategory category;
    return category;
}

// makeCSR() pastes the name unquoted into its configuration, which works because no space, '=',
// quote or line break passes here. A name of 253 characters is accepted, one of 254 is not.
bool isHostName(const std::string& name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return true;
}

// Reads the date from the certificate file itself, so neither key nor password is needed. Whatever
// is missing or unreadable gives nullopt, which current() and identity() treat as nothing
// installed.
std::optional<std::chrono::system_clock::time_point> AccountCertificates::expiry() const {
    auto pem = readFile(file("zevo.pem"));
    if (!pem || !isValidUtf8(*pem)) return std::nullopt;
    size_t begin = pem->find(kBegin);
    if (begin == std::string::npos) return std::nullopt;
    std::string_view body = std::string_view(*pem).substr(begin + kBegin.size());
    // Without an end marker find() gives npos and the rest of the file becomes the body; decoding
    // then decides whether it is a certificate.
    body = body.substr(0, body.find(kEnd));
    auto der = decodeBase64Loosely(body);
    if (!der) return std::nullopt;
    // d2i_X509 advances the pointer it is given, hence a separate variable.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &p, long(der->size())), X509_free);
    if (!certificate) return std::nullopt;
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate.get());
    std::tm tm{};
    if (!notAfter || ASN1_TIME_to_tm(notAfter, &tm) != 1) return std::nullopt;
    // ASN1_TIME_to_tm fills in UTC. mktime would read it as local time and shift the expiry by the
    // zone's offset.
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::optional<InstalledCertificate> AccountCertificates::current() const {
    auto host = readFile(file("zevo.host"));
    if (!host || !isValidUtf8(*host)) return std::nullopt;
    auto expires = expiry();
    if (!expires) return std::nullopt;
    return InstalledCertificate{trimmed(*host), *expires};
}

std::optional<TLSIdentity> AccountCertificates::identity(const std::optional<std::string>& hostname) const {
    if (!hostname) return std::nullopt;
    auto installed = current();
    // After a change of host name the old certificate stays on disk but is not served under the
    // new name.
    if (!installed || installed->hostname != *hostname) return std::nullopt;
    auto expires = expiry();
    // An expiry equal to the present moment already counts as run out.
    if (!expires || *expires <= clock_()) return std::nullopt;
    auto loaded = tls_.loadIdentity("zevo.p12", password_);
    if (!loaded) return std::nullopt;
    return std::move(loaded).value();
}

std::optional<std::string> AccountCertificates::reusableRequest(const std::string& hostname) const {
    std::error_code error;
    auto made = fs::last_write_time(file("zevo.csr"), error);
    // install() renames this key away, so the request of a finished order stops being reusable
    // even while it is still fresh.
    if (error || !fs::exists(file("zevo-next.key"), error)) return std::nullopt;
    // File times have a clock of their own and must be converted before they are compared with
    // clock_().
    auto age = clock_() - std::chrono::file_clock::to_sys(made);
    if (age >= kReuseRequestFor) return std::nullopt;
    auto config = readFile(file("zevo-csr.cnf"));
    // The line break makes the match cover the whole name: a request for "mac.example.org" does
    // not pass for "mac.example".
    if (!config || config->find("CN=" + hostname + "\n") == std::string::npos) return std::nullopt;
    auto request = readFile(file("zevo.csr"));
    if (!request || !isValidUtf8(*request)) return std::nullopt;
    return request;
}

Result<std::string> AccountCertificates::makeCSR(const std::string& hostname) const {
    // The name goes into a configuration file: anything but a host name could add lines to it.
    if (!isHostName(hostname)) return Error{"not a host name: " + hostname};
    std::error_code error;
    fs::create_directories(tls_.dir(), error);
    if (error) return Error{"cannot make " + tls_.dir().string() + ": " + error.message(), error};
    if (auto reused = reusableRequest(hostname)) return *reused;

    // The old request goes first: a tool failing below must not leave it beside a
    // configuration that names the new host, where it would pass for reusable.
    fs::remove(file("zevo.csr"), error);
    // prompt=no makes the tool take the name from [dn] instead of asking for it. CN is what
    // reusableRequest() looks for later; subjectAltName is what current TLS clients check.
    const std::string config = "[req]\ndistinguished_name=dn\nreq_extensions=ext\nprompt=no\n[dn]\nCN=" + hostname +
                               "\n[ext]\nsubjectAltName=DNS:" + hostname + "\n";
    if (auto failed = writeFileAtomically(file("zevo-csr.cnf"), config))
        return Error{"cannot write zevo-csr.cnf: " + failed.message(), failed};
    // This overwrites the key of any earlier order, so a chain signed for that order's request can
    // no longer be installed.
    if (auto made = tls_.openssl({"ecparam", "-genkey", "-name", "prime256v1", "-noout", "-out", "zevo-next.key"}); !made)
        return made.error();
    fs::permissions(file("zevo-next.key"), fs::perms(0600), error);  // a failure leaves the tool's mode
    if (auto made = tls_.openssl({"req", "-new", "-key", "zevo-next.key", "-config", "zevo-csr.cnf", "-out", "zevo.csr"}); !made)
        return made.error();
    std::error_code readError;
    auto request = readFile(file("zevo.csr"), readError);
    if (!request) return Error{"cannot read zevo.csr: " + readError.message(), readError};
    return *request;
}

Result<TLSIdentity> AccountCertificates::install(const std::string& chainPEM, const std::string& hostname) const {
    if (auto failed = writeFileAtomically(file("zevo-next.pem"), chainPEM))
        return Error{"cannot write zevo-next.pem: " + failed.message(), failed};
    // The tool fails when no certificate in the chain belongs to the key, which stops an answer to
    // an older request while the installed files are still untouched.
    if (auto bundled = tls_.openssl({"pkcs12", "-export", "-inkey", "zevo-next.key", "-in", "zevo-next.pem", "-out",
                                     "zevo-next.p12", "-passout", "pass:" + password_});
        !bundled)
        return bundled.error();
    auto identity = tls_.loadIdentity("zevo-next.p12", password_);
    if (!identity) return identity.error();
    // The bundle's certificate is the one matching the key: the one the listener would serve.
    if (auto fit = fitToServe(*identity->certificate, hostname, clock_()); !fit) return fit.error();

    const std::pair<const char*, const char*> moves[] = {
        {"zevo-next.key", "zevo.key"}, {"zevo-next.pem", "zevo.pem"}, {"zevo-next.p12", "zevo.p12"}};
    for (const auto& [from, to] : moves) {
        std::error_code ignored, error;
        fs::remove(file(to), ignored);
        fs::rename(file(from), file(to), error);
        if (error) return Error{std::string("cannot move ") + from + " to " + to + ": " + error.message(), error};
        fs::permissions(file(to), fs::perms(0600), ignored);
    }
    // identity() serves only under the name in this file, so a new host name matches only once all
    // three files have been moved.
    if (auto failed = writeFileAtomically(file("zevo.host"), hostname))
        return Error{"cannot write zevo.host: " + failed.message(), failed};
    return std::move(identity).value();
}

}  // namespace pallimor
