#pragma once
// The user's deck actions as desktop entries, in $XDG_DATA_HOME/pallimor/actions:
// Type=Application runs its Exec, Type=Link opens its URL with the default application,
// and any entry with X-Pallimor-Shortcut= presses that shortcut instead. Every entry
// counts, NoDisplay=true ones too (they are meant for the deck, not the menus); Hidden=true
// ones are deleted, as for any desktop entry.

#include "features/deck_actions/user_action.h"

#include "core/result.h"

#include <filesystem>
#include <optional>

namespace pallimor {

// The action the file defines; nothing when it is Hidden; else why it is not one. Commands
// run in the entry's Path= folder, else in `home`.
Result<std::optional<UserAction>> readActionEntry(const std::filesystem::path& file, const std::filesystem::path& home);

class ActionEntryFolder final : public UserActionFolder {
public:
    ActionEntryFolder(std::filesystem::path path, std::filesystem::path home)
        : path_(std::move(path)), home_(std::move(home)) {}
    const std::filesystem::path& path() const override { return path_; }
    // Each "*.desktop" file; one that is not an action gives "Skipped the action FILE: why".
    std::vector<UserAction> scan(const std::function<void(const std::string& line)>& skipped) const override;

private:
    std::filesystem::path path_;
    std::filesystem::path home_;
};

// Where the user's actions are kept: pallimor/actions in the user's data folder.
std::filesystem::path userActionsFolder(const std::filesystem::path& userData);

}  // namespace pallimor
