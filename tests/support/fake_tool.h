#pragma once
// Test support: small executable scripts that stand in for system tools (speed test,
// battery tools, openssl), so tests see real child processes with known output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace pallimor::test {

inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(PALLIMOR_FIXTURES_DIR) / "stats" / name;
}

// Single-quoted for /bin/sh.
inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Writes an executable /bin/sh script `name` into `folder` with `body` after the #! line.
inline std::filesystem::path writeTool(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
    auto path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path;
}

// A tool that prints `file` when called with exactly `arguments`, and fails otherwise.
inline std::filesystem::path writeToolPrinting(const std::filesystem::path& folder, const std::string& name,
                                               const std::string& arguments, const std::filesystem::path& file) {
    return writeTool(folder, name,
                     "[ \"$*\" = " + shellQuoted(arguments) + " ] || exit 2\nexec cat " + shellQuoted(file.string()));
}

// A tool that never finishes on its own: it writes `errors` to standard error, then
// ignores SIGTERM and waits, so only SIGKILL ends it.
inline std::filesystem::path writeHangingTool(const std::filesystem::path& folder, const std::string& name,
                                              const std::string& errors = "") {
    return writeTool(folder, name,
                     "printf %s " + shellQuoted(errors) + " >&2\ntrap '' TERM\nwhile :; do sleep 1; done");
}

}  // namespace pallimor::test
