#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace pallimor {

// The folders where the phone page may live, in the order they are tried: "web"
// beside the executable (the build tree), then the installed share folder.
std::vector<std::filesystem::path> webRootCandidates(const std::filesystem::path& executableDir,
                                                     const std::filesystem::path& shareDir);

std::optional<std::filesystem::path> findWebRoot(const std::vector<std::filesystem::path>& candidates);

// The folder holding the running executable.
std::filesystem::path executableDir();

}  // namespace pallimor
