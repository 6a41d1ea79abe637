/*
 * Makes the random values that start a browser sign-in and takes apart the link that ends it.
 * newSignInProof draws fresh bytes, turns them into text with base64url and hashes the verifier's
 * text into the challenge. readCallbackLink checks the scheme, then cuts the link down from the
 * front to host and query, undoing percent-encoding only after the pairs are split. Nothing here
 * compares the returned state with a proof's; the caller has to.
 */
#include "features/account/sign_in_link.h"

#include "core/text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace pallimor {

namespace {

std::string randomBytes(size_t count) {
    std::string bytes(count, '\0');
    // RAND_bytes returns 1 on success alone; throwing otherwise keeps a buffer still full of zeros
    // from becoming a verifier or a state.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(count)) != 1)
        throw std::runtime_error("the system's random source failed");
    return bytes;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a query value. A "+" stays itself: the link is a URL, not a form.
std::string decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string base64url(std::string_view bytes) {
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // appends: 32 bytes give 45, of which 44 are text and 43 remain once the padding is gone.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                            int(bytes.size()));
    out.resize(size_t(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

std::string challengeFor(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

SignInProof newSignInProof() {
    SignInProof proof;
    proof.verifier = base64url(randomBytes(32));
    proof.challenge = challengeFor(proof.verifier);
    proof.state = base64url(randomBytes(16));
    return proof;
}

bool isCallbackLink(std::string_view url) {
    const std::string prefix = std::string(kCallbackScheme) + ":";
    return url.size() > prefix.size() && toLower(url.substr(0, prefix.size())) == prefix;
}

std::optional<CallbackLink> readCallbackLink(std::string_view url) {
    if (!isCallbackLink(url)) return std::nullopt;
    url.remove_prefix(std::string_view(kCallbackScheme).size() + 1);
    url = url.substr(0, url.find('#'));  // a fragment is never part of the query
    CallbackLink link;
    if (url.starts_with("//")) {
        url.remove_prefix(2);
        size_t end = url.find_first_of("/?#");
        link.host = toLower(url.substr(0, end));
        url = end == std::string_view::npos ? std::string_view() : url.substr(end);
    }
    size_t question = url.find('?');
    if (question == std::string_view::npos) return link;
    std::string_view query = url.substr(question + 1);
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t eq = pair.find('=');
        // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value:
        // "code=a%26b" gives "a&b".
        std::string name = decoded(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : decoded(pair.substr(eq + 1));
        // An empty "code=" counts as present, so a later "code" in the same query is ignored.
        if (name == "code" && !link.code) link.code = value;
        if (name == "state" && !link.state) link.state = value;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return link;
}

}  // namespace pallimor
