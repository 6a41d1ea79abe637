#pragma once
// The pieces of signing in through the browser: the proof key (RFC 7636, S256) and the
// state that ties the service's callback to the sign-in this computer started, and the
// reading of that callback link ("quorveldeck://auth?code=…&state=…").

#include "features/offers/account_control.h"

#include <optional>
#include <string>
#include <string_view>

namespace pallimor {

inline constexpr const char* kCallbackScheme = "quorveldeck";

struct SignInProof {
    std::string verifier;   // 32 random bytes, base64url without padding (43 characters)
    std::string challenge;  // SHA-256 of the verifier's text, the same way (43 characters)
    std::string state;      // 16 random bytes, the same way (22 characters)
};

SignInProof newSignInProof();

// Base64 with "-" and "_" for "+" and "/" and no "=" padding.
std::string base64url(std::string_view bytes);
// base64url(SHA-256(verifier)).
std::string challengeFor(std::string_view verifier);

struct CallbackLink {
    std::string host;                  // "signin", "auth", or anything else
    std::optional<std::string> code;   // the first "code" of the query, decoded
    std::optional<std::string> state;  // the first "state"
};


// The host and query of a "quorveldeck:" link; nothing for another scheme or a bare one.
std::optional<CallbackLink> readCallbackLink(std::string_view url);

}  // namespace pallimor
