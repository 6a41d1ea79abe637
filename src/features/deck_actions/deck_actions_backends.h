#pragma once
// Everything the deck actions need from the system they run on. The platform layer picks
// them once at start; tests build their own with the real pieces.

#include "features/deck_actions/key_presser.h"
#include "features/deck_actions/session_locker.h"
#include "features/deck_actions/sound_control.h"

#include <memory>

namespace pallimor {

struct DeckActionsBackends {
    std::unique_ptr<SoundControl> sound;  // none: the sound keys say the server is not reachable
    std::unique_ptr<KeyPresser> keys;
    std::unique_ptr<SessionLocker> locker;
};

}  // namespace pallimor
