#pragma once
// Locking the desktop session through logind on the system bus: the session's Lock method,
// which the desktop's locker listens for.

#include "features/deck_actions/session_locker.h"

#include <string>

namespace pallimor {

class LogindLock final : public SessionLocker {
public:
    // `busAddress`: the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else its usual socket).
    explicit LogindLock(std::string busAddress) : address_(std::move(busAddress)) {}
    Result<void> lock() override;

private:
    const std::string address_;
};

}  // namespace pallimor
