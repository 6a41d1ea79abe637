#pragma once
// The TLS identities the phone's secure connections present. The secure link offers the
// local authority's (and its files, which the account's certificate shares); the account
// offers the publicly trusted one it installs for its host name.

#include "tls/tls_identity.h"

#include <functional>
#include <optional>

namespace pallimor {

class LocalTLS;

class LocalIdentity {
public:
    virtual ~LocalIdentity() = default;
    // The identity issued by the local authority, once the secure link has started.
    virtual const std::optional<TLSIdentity>& localIdentity() const = 0;
    // The local authority's folder, tool and loader.
    virtual const LocalTLS& localTLS() const = 0;
};

class AccountIdentity {
public:
    virtual ~AccountIdentity() = default;
    // The installed account identity, when it is for the account's host name and fresh.
    virtual std::optional<TLSIdentity> identity() const = 0;
    // Told, from the account's queue, of every identity that becomes usable later.
    virtual void onNewIdentity(std::function<void(const TLSIdentity&)> receiver) = 0;
};

}  // namespace pallimor
