#pragma once
// Where the phone page lives: "web" beside the executable (the build tree), then the
// share folder of the prefix the executable sits in (wherever it was installed), then the
// share folder of the prefix it was built for.

#include "core/result.h"

#include <filesystem>
#include <vector>

namespace pallimor {

// The folders where the page may live, in the order they are tried.
std::vector<std::filesystem::path> webRootCandidates(const std::filesystem::path& executableDir,
                                                     const std::filesystem::path& shareDir);

// The first candidate holding index.html; else an error naming every folder tried.
Result<std::filesystem::path> findWebRoot(const std::vector<std::filesystem::path>& candidates);

// The folder holding the running executable.
std::filesystem::path executableDir();

}  // namespace pallimor
