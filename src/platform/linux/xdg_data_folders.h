#pragma once
// The XDG base folders for data (applications, icons): the user's own and the system's.

#include <filesystem>
#include <vector>

namespace pallimor {

struct XdgDataFolders {
    std::filesystem::path user;                 // $XDG_DATA_HOME, else ~/.local/share
    std::vector<std::filesystem::path> system;  // $XDG_DATA_DIRS, else /usr/local/share, /usr/share
};

// Null or empty variables take their defaults; relative entries are ignored, as the
// XDG rules ask.
XdgDataFolders xdgDataFolders(const std::filesystem::path& home, const char* xdgDataHome, const char* xdgDataDirs);

// The same, from this process's environment and home folder.
XdgDataFolders xdgDataFoldersFromEnvironment();

}  // namespace pallimor
