/*
 * Finds the folder that holds the phone page: the first candidate with a regular file index.html
 * wins, and the result is empty when none has one.
 */
#include "app/web_root.h"

namespace pallimor {

namespace fs = std::filesystem;

std::vector<fs::path> webRootCandidates(const fs::path& executableDir, const fs::path& shareDir) {
    return {executableDir / "web", shareDir / "web"};
}

std::optional<fs::path> findWebRoot(const std::vector<fs::path>& candidates) {
    for (const auto& folder : candidates) {
        // With an error code given, a missing or unreadable folder counts as no match instead of
        // throwing.
        std::error_code ec;
        if (fs::is_regular_file(folder / "index.html", ec)) return folder;
    }
    return std::nullopt;
}

fs::path executableDir() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

}  // namespace pallimor
