#pragma once
// The login item as an XDG autostart entry: a desktop entry in the autostart folder of
// the user's configuration folder that starts `program` at login.

#include "ui/login_item.h"

#include <filesystem>
#include <string>

namespace pallimor {

class AutostartEntry final : public LoginItem {
public:
    // `file` is the entry (…/autostart/pallimor.desktop); `program` what it starts.
    AutostartEntry(std::filesystem::path file, std::filesystem::path program);

    // On when the entry exists, starts exactly `program` and is not switched off
    // (Hidden=true or X-GNOME-Autostart-enabled=false, as session settings write it).
    bool enabled() const override;
    Result<void> setEnabled(bool on) override;

private:
    std::filesystem::path file_;
    std::filesystem::path program_;
};

// The entry's Exec= value for `program`: quoted when it holds characters the
// desktop-entry rules reserve, with the quoting and string escapes both applied.
std::string execLineFor(const std::filesystem::path& program);

// $XDG_CONFIG_HOME/autostart/pallimor.desktop (or under ~/.config).
std::filesystem::path defaultAutostartFile();

}  // namespace pallimor
