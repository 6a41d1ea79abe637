/*
 * Makes, stores and checks the access code. Loading prefers the stored text and falls back to a
 * freshly drawn code, which it tries to save for the next start. Drawing takes its randomness
 * through a function, so a caller can supply a fixed sequence.
 */
#include "core/access_code.h"

#include "core/files.h"
#include "core/text.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <limits>
#include <stdexcept>

namespace pallimor {

namespace fs = std::filesystem;

uint64_t secureRandom64() {
    uint64_t value = 0;
    // RAND_bytes returns 1 only on success; throwing keeps a value that was never filled from
    // becoming part of a code.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        throw std::runtime_error("the secure random source failed");
    return value;
}

std::string generateCode(const RandomSource& random) {
    const uint64_t n = kCodeAlphabet.size();
    // Values at or above the largest multiple of n would favour the first letters.
    const uint64_t limit = std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % n;
    std::string code;
    while (code.size() < kCodeLength) {
        uint64_t draw = random();
        // With 31 letters the top 16 values of the 64-bit range are drawn again, leaving each
        // remainder equally frequent. A draw of 33 gives 33 % 31 = 2, the letter "c".
        if (draw >= limit) continue;
        code += kCodeAlphabet[draw % n];
    }
    return code;
}

std::string loadAccessCode(const fs::path& configDir) {
    const fs::path file = configDir / "token";
    // Text that is not valid UTF-8 is treated like a missing file, so it is replaced below.
    if (auto text = readFile(file); text && isValidUtf8(*text)) {
        if (auto code = trimmed(*text); !code.empty()) return code;
    }
    std::string code = generateCode();
    // A failed write only means the next start makes another code.
    (void)writeFileAtomically(file, code, fs::perms::owner_read | fs::perms::owner_write);
    return code;
}

bool codeMatches(std::string_view presented, std::string_view accessCode) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree
    // first.
    if (presented.size() != accessCode.size()) return false;
    return CRYPTO_memcmp(presented.data(), accessCode.data(), accessCode.size()) == 0;
}

}  // namespace pallimor
