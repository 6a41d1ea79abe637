#pragma once
// Offered by the account: what the tray shows and does with it, and where sign-in links
// from the browser go.

#include "features/offers/account_state.h"

#include <functional>
#include <string>
#include <string_view>

namespace pallimor {

class AccountControl {
public:
    virtual ~AccountControl() = default;
    virtual AccountState state() const = 0;
    // Told on the main thread after each change of the state.
    virtual void setOnChange(std::function<void()> listener) = 0;
    // Main thread; each returns at once.
    virtual void signIn() = 0;
    virtual void signOut() = 0;
    // A "quorveldeck:" link the browser opened: "signin" starts a sign-in, "auth" finishes one.
    virtual void handle(const std::string& url) = 0;
    // Starts a background pass unless one is running or nobody is signed in.
    virtual void sync() = 0;
};

// Whether `url` is a "quorveldeck:" link (the scheme in any case) with something after it.
bool isCallbackLink(std::string_view url);

}  // namespace pallimor
