#pragma once
// Pressing keys for the user on a Wayland desktop, where no program may fake input by
// itself: through the desktop portal's RemoteDesktop interface on the session bus. The
// desktop asks the user once (a dialog on the computer) when the first key is pressed; the
// portal session then stays open for the service's life, so the user is asked once per run.
// Portals of version 2 and later hand out a restore token, kept for the next run, so a
// desktop that allows it does not ask again at all.

#include "features/deck_actions/key_presser.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace pallimor {

class PortalKeys final : public KeyPresser {
public:
    // `busAddress`: the session bus. `tokenFile`: where the restore token is kept.
    // `fallback`: presses the keys instead while no portal on the bus offers a remote
    // keyboard (an X display beside the Wayland one); none: the error says so.
    // `approvalWait`: how long the desktop's dialog may stay unanswered.
    PortalKeys(std::string busAddress, std::filesystem::path tokenFile, std::unique_ptr<KeyPresser> fallback = nullptr,
               std::chrono::milliseconds approvalWait = std::chrono::minutes(2));
    // Closes the portal session.
    ~PortalKeys() override;
    PortalKeys(const PortalKeys&) = delete;
    PortalKeys& operator=(const PortalKeys&) = delete;

    // Waits for the user's approval the first time. A session the desktop ended meanwhile
    // (the user stopped it) is asked for anew once.
    Result<void> press(const Shortcut& keys) override;

private:
    struct Answer;
    // `missing`: set when no portal offers a remote keyboard on the bus.
    Result<void> startSession(bool& missing);
    void endSession();
    Result<void> sendKeys(const std::vector<int>& keysyms);
    // Calls the RemoteDesktop method whose Request is named `token` and waits for the
    // Request's Response: the results (a{sv}, owned by the caller) when the user or the
    // portal agreed.
    Result<GVariant*> request(const char* method, GVariant* parameters, const std::string& token);
    std::string nextToken();

    const std::string address_;
    const std::filesystem::path tokenFile_;
    const std::unique_ptr<KeyPresser> fallback_;
    const std::chrono::milliseconds approvalWait_;
    std::mutex mutex_;  // one press at a time; guards all that follows
    GDBusConnection* bus_ = nullptr;
    std::string session_;  // the portal session's object path while one is open
    unsigned tokens_ = 0;
};

}  // namespace pallimor
