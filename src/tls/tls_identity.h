#pragma once
// A TLS identity: the certificate a server presents, its private key and the issuers
// sent along with it; loaded from a PKCS#12 bundle and turned into a server context.

#include "core/result.h"

#include <openssl/types.h>

#include <boost/asio/ssl/context.hpp>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pallimor {

struct TLSIdentity {
    std::shared_ptr<X509> certificate;
    std::shared_ptr<EVP_PKEY> key;
    std::vector<std::shared_ptr<X509>> chain;  // issuers, leaf excluded
};

// Reads a PKCS#12 bundle. Fails with "Could not load server identity (STATUS)" when
// it cannot be decoded (-26275), the password is wrong (-25293) or it holds no matching
// certificate and key (0). The numbers are the status codes the macOS build reports for
// the same faults, so a message reads the same on every platform.
Result<TLSIdentity> identityFromPKCS12(std::string_view bytes, const std::string& password);

// Whether the certificate's validity ends at or before `when`; a date that cannot be read
// counts as ended.
bool expiresBy(const X509& certificate, std::time_t when);
// Whether the certificate's validity begins after `when`; a date that cannot be read counts
// as not begun.
bool beginsAfter(const X509& certificate, std::time_t when);
// Whether a browser would accept the certificate for `host`: a DNS name of its
// subjectAltName matches, a wildcard only as the whole left-most label. The subject's
// common name is not looked at, as browsers no longer do.
bool namesHost(const X509& certificate, const std::string& host);

// A server context presenting the identity: TLS 1.2 or newer (1.3 preferred by the
// library's own order), TLS 1.2 limited to ECDHE key exchange with AEAD ciphers (TLS 1.3
// suites as the library sets them), no session cache and no tickets, so nothing about a
// client is kept between connections. Fails when the library refuses the identity.
Result<std::shared_ptr<boost::asio::ssl::context>> serverContext(const TLSIdentity& identity);

}  // namespace pallimor
