#pragma once
// What the "Lock screen" key needs: the desktop session locked (logind on Linux).

#include "core/result.h"

namespace pallimor {

class SessionLocker {
public:
    virtual ~SessionLocker() = default;
    // Asks for the lock and returns once it was accepted or refused; may wait.
    virtual Result<void> lock() = 0;
};

}  // namespace pallimor
