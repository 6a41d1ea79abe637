#pragma once
// Whether the program starts when the user logs in. On Linux an XDG autostart entry.

#include "core/result.h"

namespace pallimor {

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool enabled() const = 0;
    // Registers or removes the item; the error's message is for the user.
    virtual Result<void> setEnabled(bool on) = 0;
};

}  // namespace pallimor
