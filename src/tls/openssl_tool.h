#pragma once
// Runs the openssl command-line tool once: no shell, in a given folder, standard output
// discarded and standard error kept for the error message.

#include <filesystem>
#include <string>
#include <vector>

namespace pallimor {

// Throws std::system_error when the tool cannot be started, and TLSError (code = exit
// status) "openssl " + first argument + ": " + the tool's standard error when it fails.
void runOpenSSL(const std::filesystem::path& tool, const std::filesystem::path& folder,
                const std::vector<std::string>& arguments);

}  // namespace pallimor
