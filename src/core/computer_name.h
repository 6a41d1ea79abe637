#pragma once
// The name this computer shows to people (on the phone's Stats view, and to the account
// service): the pretty host name when one is set (PRETTY_HOSTNAME in /etc/machine-info),
// else the host name, else "Mac".

#include <filesystem>
#include <string>
#include <string_view>

namespace pallimor {

std::string computerName(const std::filesystem::path& machineInfo = "/etc/machine-info");

// The PRETTY_HOSTNAME value of a machine-info text (shell-style quoting undone); empty
// when absent.
std::string prettyHostname(std::string_view machineInfo);

}  // namespace pallimor
