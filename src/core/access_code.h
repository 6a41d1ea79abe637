#pragma once
// The access code every request must carry, kept in the configuration folder so a
// paired phone keeps working across restarts.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pallimor {

inline constexpr std::string_view kCodeAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
inline constexpr size_t kCodeLength = 12;

// Source of uniformly random 64-bit values; the default draws from OpenSSL's CSPRNG.
using RandomSource = std::function<uint64_t()>;
uint64_t secureRandom64();

std::string generateCode(const RandomSource& random = secureRandom64);

// Reads configDir/"token" (trimmed); makes, stores (0600, atomically) and returns a
// new code when it is missing, unreadable or blank. Never fails.
std::string loadAccessCode(const std::filesystem::path& configDir);

// Compares a presented code with the real one in time independent of where they differ.
bool codeMatches(std::string_view presented, std::string_view accessCode);

}  // namespace pallimor
