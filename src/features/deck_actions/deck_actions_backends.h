#pragma once
// Everything the deck actions need from the system they run on. The platform layer picks
// them once at start; tests build their own with the real pieces.

#include "core/folder_watch.h"
#include "core/result.h"
#include "features/deck_actions/key_presser.h"
#include "features/deck_actions/session_locker.h"
#include "features/deck_actions/sound_control.h"
#include "features/deck_actions/user_action.h"

#include <functional>
#include <memory>
#include <string>

namespace pallimor {

struct DeckActionsBackends {
    std::unique_ptr<SoundControl> sound;  // none: the sound keys say the server is not reachable
    std::unique_ptr<KeyPresser> keys;
    std::unique_ptr<SessionLocker> locker;
    std::unique_ptr<UserActionFolder> userActions;  // none: no actions of the user's own
    WatchFolders watch{};                           // empty: the user's actions are read once, not followed
    // Main thread. Hands a URI to the default application for its scheme; none: links cannot be opened.
    std::function<Result<void>(const std::string& uri)> openLink{};
};

}  // namespace pallimor
