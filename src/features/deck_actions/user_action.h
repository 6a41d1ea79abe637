#pragma once
// The user's own deck actions, defined on the computer only (never from the phone): each
// one a file in a folder of the user's, read by the platform (desktop entries on Linux).

#include "features/deck_actions/key_presser.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pallimor {

struct UserAction {
    enum class Does { command, link, shortcut };

    std::string name;  // what the phone shows
    std::string path;  // the file that defines it: what the catalogue lists and the phone sends back
    Does does = Does::command;
    std::vector<std::string> command;  // program and arguments, as given to the program (no shell)
    std::filesystem::path folder;      // where the command runs
    std::string link;                  // a URI for the default application of its scheme
    Shortcut shortcut;
};

class UserActionFolder {
public:
    virtual ~UserActionFolder() = default;
    // May not exist yet; watched all the same.
    virtual const std::filesystem::path& path() const = 0;
    // The actions defined in the folder, in file-name order. Each file that looks like an
    // action but cannot be one is left out and told to `skipped` with the reason, a line
    // that names the file.
    virtual std::vector<UserAction> scan(const std::function<void(const std::string& line)>& skipped) const = 0;
};

}  // namespace pallimor
