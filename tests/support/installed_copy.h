/*
 * Installs once in the constructor and then only hands out paths, which hold as long as the object
 * lives.
 */
#pragma once
// Test support: the build installed into a fresh prefix with `cmake --install`.

#include "core/tool_runner.h"
#include "running_program.h"

#include <filesystem>
#include <stdexcept>

namespace pallimor::test {

class InstalledCopy {
public:
    InstalledCopy() {
        auto install = runTool({.program = "cmake", .arguments = {"--install", PALLIMOR_BUILD_DIR, "--prefix", root().string()},
                                .capture = ToolCommand::Capture::errors, .timeout = std::chrono::seconds(120)});
        // Throwing here still removes the temporary folder, since prefix_ is already built.
        if (!install.succeeded()) throw std::runtime_error("cmake --install failed:\n" + install.text);
    }
    // One level down, so the program is usr/bin/pallimor in the temporary folder.
    std::filesystem::path root() const { return prefix_.path() / "usr"; }
    std::filesystem::path program() const { return root() / "bin" / "pallimor"; }

private:
    TempFolder prefix_;
};

}  // namespace pallimor::test
