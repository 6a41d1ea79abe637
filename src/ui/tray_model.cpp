/*
 * Holds the values the panel shows and carries out its actions through the services in Platform.
 * Values are read from those services into fields and a notification names the field, so observers
 * read the new value back from the model. Changing the login item ends in a fresh read, so the
 * field shows what took effect and not what was asked for.
 */
#include "ui/tray_model.h"

namespace pallimor {

namespace fs = std::filesystem;

Alert newAccessCodeAlert() {
    return {"Make a new access code?",
            "Every tablet or phone using the deck will need to scan the new QR code. Use this if the link was shared "
            "by mistake.",
            {"New code", "Cancel"}};
}

// Linux asks nobody for speech recognition: it works once the English model is installed.
Alert speechSetupAlert() {
    return {"Voice note transcription needs the English speech model",
            "Install the package pocketsphinx-en-us (for example: sudo apt install pocketsphinx-en-us), then open "
            "this panel again.",
            {"OK"}};
}

TrayModel::TrayModel(uint16_t port, std::string accessCode, fs::path configDir, Platform platform)
    : port_(port), accessCode_(std::move(accessCode)), configDir_(std::move(configDir)), platform_(std::move(platform)) {
    speech_ = currentSpeech();
    // The engine decides while the panel may be showing: the row follows at once.
    if (platform_.speech && platform_.onMainThread) {
        platform_.speech->setOnDecided([post = platform_.onMainThread, weak = std::weak_ptr<bool>(alive_), this] {
            post([weak, this] {
                // A step already posted can still run after the destructor has taken the callback
                // back, so the weak pointer is tested before any member is touched.
                if (weak.lock()) {
                    speech_ = currentSpeech();
                    notify(Field::speech);
                }
            });
        });
    }
    if (AccountControl* account = platform_.account) {
        accountState_ = account->state();
        // Changes arrive on the main thread, where this model lives; the destructor
        // takes the callback back, so none reaches a model that is gone.
        account->setOnChange([this, account] { setAccountState(account->state()); });
    }
    // Nobody can be observing yet, so the notifications reach no one; the call is here to fill the
    // address and the login state before the first reader.
    refresh();
}

TrayModel::~TrayModel() {
    if (platform_.speech && platform_.onMainThread) platform_.speech->setOnDecided(nullptr);
    if (platform_.account) platform_.account->setOnChange(nullptr);
}

std::string TrayModel::link() const {
    // The check also guarantees that the hostname holds a value to dereference. With port 8000 the
    // secure link uses 8002 and the plain one 8000.
    if (isSecureLink())
        return "https://" + *accountState_.hostname + ":" + std::to_string(port_ + 2) + "/#k=" + accessCode_;
    return "http://" + ip_ + ":" + std::to_string(port_) + "/#k=" + accessCode_;
}

bool TrayModel::isSecureLink() const { return accountState_.secureReady && accountState_.hostname.has_value(); }

void TrayModel::refresh() {
    ip_ = platform_.lanAddress ? platform_.lanAddress() : "localhost";
    notify(Field::ip);
    if (platform_.account) platform_.account->sync();
    speech_ = currentSpeech();
    notify(Field::speech);
    // A build tree never counts as opening at login, whatever entry exists.
    openAtLogin_ = platform_.installed && platform_.loginItem && platform_.loginItem->enabled();
    notify(Field::openAtLogin);
}

void TrayModel::setAccountState(AccountState state) {
    accountState_ = std::move(state);
    notify(Field::accountState);
}

void TrayModel::setOpenAtLogin(bool on) {
    // Starts out as a failure, so a build that is not installed, or has no login item, reports
    // this message without trying anything.
    Result<void> done = Error{"only the installed program can open at login"};
    if (platform_.installed && platform_.loginItem) done = platform_.loginItem->setEnabled(on);
    if (!done && platform_.say) platform_.say("Open at login: " + done.error().message);
    // Runs after a failure too: the real state is read back and the switch returns to it.
    refresh();
}

void TrayModel::signInOrOut() {
    if (!platform_.account) return;
    if (accountState_.email) platform_.account->signOut();
    else platform_.account->signIn();
}

void TrayModel::openLink() {
    if (platform_.openURL) platform_.openURL(link());
}

void TrayModel::fixSpeech() {
    if (speech_ == SpeechPermission::notDetermined) {
        if (platform_.speech) platform_.speech->authorize();
        // Picks up an answer that is already there; a later one comes through the callback set in
        // the constructor.
        speech_ = currentSpeech();
        notify(Field::speech);
        return;
    }
    if (platform_.alerts) platform_.alerts->ask(speechSetupAlert());
}

void TrayModel::newAccessCode() {
    // The answer is a button's index: 0 is "New code", the first in the alert's list. Without
    // alerts nobody can confirm, so nothing is removed.
    if (!platform_.alerts || platform_.alerts->ask(newAccessCodeAlert()) != 0) return;
    std::error_code ignored;  // a missing file is already what we want
    fs::remove(configDir_ / "token", ignored);
    // The relaunch is arranged before quitting, while this process can still do it.
    if (platform_.installed && platform_.relaunch) platform_.relaunch();
    if (platform_.quit) platform_.quit();
}

int TrayModel::observe(Observer observer) {
    observers_.emplace(nextObserver_, std::move(observer));
    return nextObserver_++;
}

void TrayModel::forget(int id) { observers_.erase(id); }

void TrayModel::notify(Field field) {
    // An observer must not call forget() for itself from here: erasing its entry would invalidate
    // the loop's iterator.
    for (auto& [id, observer] : observers_) observer(field);
}

SpeechPermission TrayModel::currentSpeech() const {
    return platform_.speech ? platform_.speech->permission() : SpeechPermission::restricted;
}

}  // namespace pallimor
