#pragma once
// What the app catalogue needs from a system: folders of installed applications, each
// read the way its platform lays applications out.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pallimor {

struct AppRecord {
    std::string name;  // what the phone shows
    std::string path;  // what the phone sends back to launch it or ask for its icon
};

class AppFolder {
public:
    virtual ~AppFolder() = default;
    virtual const std::filesystem::path& path() const = 0;
    // The applications directly in the folder (one level), in entry-name order; entries
    // that are not applications to show are left out. A folder that cannot be read has none.
    virtual std::vector<AppRecord> scan() const = 0;
};

// In the order that decides which copy of a name wins.
using AppFolders = std::vector<std::unique_ptr<AppFolder>>;

// The names of a folder's entries in name order; none when it cannot be read.
std::vector<std::string> entryNames(const std::filesystem::path& folder);

}  // namespace pallimor
