/*
 * Works out the data folders from plain arguments, with a thin wrapper that supplies the real
 * environment.
 */
#include "platform/linux/xdg_data_folders.h"

#include "core/files.h"

#include <cstdlib>
#include <string_view>

namespace pallimor {

namespace fs = std::filesystem;

XdgDataFolders xdgDataFolders(const fs::path& home, const char* xdgDataHome, const char* xdgDataDirs) {
    XdgDataFolders folders;
    folders.user = xdgDataHome && xdgDataHome[0] == '/' ? fs::path(xdgDataHome) : home / ".local" / "share";
    // Splits at colons, keeping order: "/a::b:/c" gives /a and /c, dropping the empty and the
    // relative piece.
    for (std::string_view list = xdgDataDirs ? xdgDataDirs : ""; !list.empty();) {
        auto colon = list.find(':');
        auto piece = list.substr(0, colon);
        if (!piece.empty() && piece.front() == '/') folders.system.emplace_back(piece);
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    // Also applies when the variable is set but holds no absolute path.
    if (folders.system.empty()) folders.system = {"/usr/local/share", "/usr/share"};
    return folders;
}

XdgDataFolders xdgDataFoldersFromEnvironment() {
    return xdgDataFolders(homeFolder(), std::getenv("XDG_DATA_HOME"), std::getenv("XDG_DATA_DIRS"));
}

}  // namespace pallimor
