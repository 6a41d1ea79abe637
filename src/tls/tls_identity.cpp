#include "tls/tls_identity.h"

#include "tls/tls_error.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace pallimor {

namespace {

constexpr int kDecodeFailed = -26275;
constexpr int kWrongPassword = -25293;
constexpr int kNoIdentity = 0;

Error loadingFailed(int status) {
    ERR_clear_error();
    return tlsError(status, "Could not load server identity (" + std::to_string(status) + ")");
}

std::string lastLibraryError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS library error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Forward secrecy and authenticated encryption only: no RSA key exchange, no CBC or SHA-1
// MAC. Every browser that speaks TLS 1.2 offers at least one of these.
constexpr unsigned char kSessionContext[] = "pallimor";
constexpr long kSessionCacheSize = 4096;
constexpr long kSessionLifetime = 3600;  // seconds

constexpr const char* kTLS12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

std::shared_ptr<X509> holdCertificate(X509* certificate) { return {certificate, X509_free}; }

}  // namespace

Result<TLSIdentity> identityFromPKCS12(std::string_view bytes, const std::string& password) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> bundle(d2i_PKCS12(nullptr, &data, static_cast<long>(bytes.size())),
                                                          PKCS12_free);
    if (!bundle) return loadingFailed(kDecodeFailed);

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* issuers = nullptr;
    if (!PKCS12_parse(bundle.get(), password.c_str(), &key, &certificate, &issuers)) {
        bool macFits = PKCS12_mac_present(bundle.get()) && PKCS12_verify_mac(bundle.get(), password.c_str(), -1);
        return loadingFailed(macFits ? kDecodeFailed : kWrongPassword);
    }
    TLSIdentity identity;
    identity.key = std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
    identity.certificate = holdCertificate(certificate);
    for (int i = 0; issuers && i < sk_X509_num(issuers); ++i) identity.chain.push_back(holdCertificate(sk_X509_value(issuers, i)));
    sk_X509_free(issuers);  // the certificates now belong to `chain`
    if (!key || !certificate || !X509_check_private_key(certificate, key)) return loadingFailed(kNoIdentity);
    return identity;
}

bool expiresBy(const X509& certificate, std::time_t when) {
    return X509_cmp_time(X509_get0_notAfter(&certificate), &when) <= 0;
}

bool beginsAfter(const X509& certificate, std::time_t when) {
    return X509_cmp_time(X509_get0_notBefore(&certificate), &when) >= 0;
}

bool namesHost(const X509& certificate, const std::string& host) {
    // The library only reads the certificate; its signature predates const.
    return X509_check_host(const_cast<X509*>(&certificate), host.data(), host.size(),
                           X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

Result<std::shared_ptr<boost::asio::ssl::context>> serverContext(const TLSIdentity& identity) {
    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                    SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Every answer closes its connection, so a phone's page opens a new one for each poll:
    // returning phones resume their session instead of a full handshake. Sessions stay in
    // a bounded cache in memory (no ticket keys to rotate; TLS 1.3 tickets name a cached,
    // single-use session), and a resumed TLS 1.3 handshake still agrees a fresh key.
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_SERVER);
    SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_sess_set_cache_size(native, kSessionCacheSize);
    SSL_CTX_set_timeout(native, kSessionLifetime);
    SSL_CTX_set_num_tickets(native, 2);  // a spare for a second connection opened at once
    // An idle connection keeps no record buffers; many idle strangers then cost little.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
    bool ok = SSL_CTX_set_cipher_list(native, kTLS12Ciphers) == 1;
    ok = ok && identity.certificate && identity.key && SSL_CTX_use_certificate(native, identity.certificate.get()) == 1 &&
              SSL_CTX_use_PrivateKey(native, identity.key.get()) == 1 && SSL_CTX_check_private_key(native) == 1;
    for (const auto& issuer : identity.chain) ok = ok && SSL_CTX_add1_chain_cert(native, issuer.get()) == 1;
    if (!ok) return tlsError(-1, "The TLS library refused the identity: " + lastLibraryError());
    return context;
}

}  // namespace pallimor
