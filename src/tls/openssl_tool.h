#pragma once
// Runs the openssl command-line tool once through the shared tool runner: no shell, in
// a given folder, standard input from /dev/null, standard output discarded and standard
// error kept for the error message.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace pallimor {

// How long one run of the tool may take before it is stopped.
inline constexpr std::chrono::milliseconds kOpenSSLTimeout = std::chrono::seconds(60);

// Throws std::runtime_error "cannot run <tool>: <reason>" when the tool cannot be
// started; TLSError (code = exit status, -1 when it died of a signal)
// "openssl " + first argument + ": " + the tool's standard error when it fails; and
// TLSError (code ETIMEDOUT) "openssl <first argument> did not finish within N seconds"
// when it is stopped at the time-out.
void runOpenSSL(const std::filesystem::path& tool, const std::filesystem::path& folder,
                const std::vector<std::string>& arguments, std::chrono::milliseconds timeout = kOpenSSLTimeout);

}  // namespace pallimor
