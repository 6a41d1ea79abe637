#pragma once
// What the tray shows of the user's account at the account service.

#include <optional>
#include <string>

namespace pallimor {

struct AccountState {
    std::optional<std::string> email;
    std::optional<std::string> hostname;  // this computer's own name at the service
    bool secureReady = false;             // a fresh certificate for `hostname` is installed
    std::string message = "Not signed in";

    bool operator==(const AccountState&) const = default;
};

}  // namespace pallimor
