#pragma once
// The state behind the tray's panel: the LAN address, the pairing link, speech readiness,
// the login item and the account, with the panel's actions that are more than a click.
// Everything here runs on the main thread; observers hear of every assignment, changed or
// not, so a refresh always redraws.

#include "core/console.h"
#include "features/offers/account_control.h"
#include "features/offers/speech_access.h"
#include "ui/login_item.h"
#include "ui/alerts.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace pallimor {

class TrayModel {
public:
    enum class Field { ip, speech, openAtLogin, accountState };
    using Observer = std::function<void(Field)>;

    // What the model acts through. Functions may be empty where a platform has nothing.
    struct Platform {
        std::function<std::string()> lanAddress;  // "localhost" when there is none
        SpeechAccess* speech = nullptr;            // null: recognition is not available here
        LoginItem* loginItem = nullptr;
        bool installed = false;                    // runs from an installed location
        Alerts* alerts = nullptr;
        std::function<void(const std::string& url)> openURL;
        std::function<void()> relaunch;            // starts the program again after it quits
        std::function<void()> quit;                // the application's orderly end
        ConsoleLine say;
        AccountControl* account = nullptr;         // null: no account service here
        // Runs a step on the main thread later; empty where everything is already there.
        std::function<void(std::function<void()>)> onMainThread;
    };

    TrayModel(uint16_t port, std::string accessCode, std::filesystem::path configDir, Platform platform);
    ~TrayModel();
    TrayModel(const TrayModel&) = delete;

    uint16_t port() const { return port_; }
    const std::string& accessCode() const { return accessCode_; }
    const std::string& ip() const { return ip_; }
    SpeechPermission speech() const { return speech_; }
    bool openAtLogin() const { return openAtLogin_; }
    const AccountState& accountState() const { return accountState_; }
    // Whether an account object is wired in (without one the panel's account button rests).
    bool hasAccount() const { return platform_.account != nullptr; }
    bool isInstalled() const { return platform_.installed; }

    // The pairing link for the QR code: the secure one once the account's certificate is
    // ready, else the plain one on the LAN address. The code rides in the fragment.
    std::string link() const;
    bool isSecureLink() const;

    // Re-reads the address, nudges the account to sync, re-reads the speech readiness and
    // the login item, in that order.
    void refresh();
    void setAccountState(AccountState state);
    void setOpenAtLogin(bool on);
    // The account button: signs out when an e-mail is shown, else starts a sign-in.
    void signInOrOut();
    void openLink();
    void fixSpeech();
    // After the user confirms: forgets the access code, relaunches when installed, quits.
    void newAccessCode();

    // Calls `observer` after each assignment to an observed field; the id ends it.
    int observe(Observer observer);
    void forget(int id);

private:
    void notify(Field field);
    SpeechPermission currentSpeech() const;

    uint16_t port_;
    std::string accessCode_;
    std::filesystem::path configDir_;
    Platform platform_;
    std::string ip_;
    SpeechPermission speech_;
    bool openAtLogin_ = false;
    AccountState accountState_;
    // Steps posted to the main thread do nothing once the model is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::map<int, Observer> observers_;
    int nextObserver_ = 0;
};

// The alert that asks before the access code is replaced.
Alert newAccessCodeAlert();
// What the user is told when speech recognition cannot be switched on from the panel.
Alert speechSetupAlert();

}  // namespace pallimor
