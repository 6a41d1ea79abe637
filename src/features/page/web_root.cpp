/*
 * Finds the page's folder by trying an ordered list of candidates built around the executable's
 * own location.
 */
#include "features/page/web_root.h"

namespace pallimor {

namespace fs = std::filesystem;

std::vector<fs::path> webRootCandidates(const fs::path& executableDir, const fs::path& shareDir) {
    std::vector<fs::path> candidates{executableDir / "web"};
    const fs::path besideBin = executableDir.parent_path() / "share" / "pallimor";
    // From /usr/bin this gives /usr/share/pallimor; when `shareDir` is the same path, it is tried
    // and reported once.
    if (besideBin != shareDir) candidates.push_back(besideBin / "web");
    candidates.push_back(shareDir / "web");
    return candidates;
}

Result<fs::path> findWebRoot(const std::vector<fs::path>& candidates) {
    std::string message = "Cannot find the phone page (web/index.html). Looked in:\n";
    for (const auto& folder : candidates) {
        std::error_code ec;
        // With `ec`, a folder that cannot be read counts as a miss instead of throwing.
        if (fs::is_regular_file(folder / "index.html", ec)) return folder;
        message += "    " + folder.string() + "\n";
    }
    return Error{message + "Reinstall Pallimor, or run it from its build folder."};
}

fs::path executableDir() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the working directory stands in.
    return ec ? fs::current_path() : self.parent_path();
}

}  // namespace pallimor
