#pragma once
// Test support: small desktop entries and scripts written into fixture folders.

#include <filesystem>
#include <fstream>
#include <string>

namespace pallimor::test {

// Writes folder/file with a "[Desktop Entry]" group of Type=Application, Name=name,
// Exec=exec and any `extra` lines; returns its path.
inline std::filesystem::path writeDesktopEntry(const std::filesystem::path& folder, const std::string& file,
                                               const std::string& name, const std::string& extra = {},
                                               const std::string& exec = "true") {
    std::filesystem::create_directories(folder);
    auto path = folder / file;
    std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\n" << extra;
    return path;
}

// An executable shell script.
inline std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

}  // namespace pallimor::test
