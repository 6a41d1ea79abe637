// The tray panel's model: the pairing link, the order of a refresh, and the actions that
// ask the user first (answered here through the alerts interface).
#include "ui/tray_model.h"

#include "platform/linux/autostart_entry.h"

#include "running_program.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pallimor::test {
namespace {

namespace fs = std::filesystem;

// Everything the model did, in order, as one log.
using Log = std::vector<std::string>;

// Writes reads and permission requests into the log it shares with the fixture, so their order
// against address reads and observer notices can be compared in one list.
class RecordedSpeech final : public SpeechAccess {
public:
    RecordedSpeech(Log& log, SpeechPermission state) : log_(log), state_(state) {}
    // Logging from a const method works because log_ is a reference: const covers the reference,
    // not the vector behind it.
    SpeechPermission permission() const override {
        log_.push_back("speech");
        return state_;
    }
    // Grants at once but does not call onDecided, so a "speech" read logged after "authorize"
    // comes from the model itself and not from the listener.
    void authorize() override {
        log_.push_back("authorize");
        state_ = SpeechPermission::authorised;
    }
    void setOnDecided(std::function<void()> listener) override { onDecided = std::move(listener); }
    // The engine finishing its load, as a recogniser thread would tell it.
    void decide(SpeechPermission state) {
        // The state is set before the listener runs, so a listener that reads the permission gets
        // the new value. An empty listener is skipped, since calling an empty std::function
        // throws.
        state_ = state;
        if (onDecided) onDecided();
    }
    // Public so that a test can see whether the model has taken its listener back.
    std::function<void()> onDecided;

private:
    Log& log_;
    SpeechPermission state_;
};

// Plays the user: answers with one fixed button index, counted from 0 in the alert's button list,
// and keeps a copy of what was asked for the test to read later.
class AnsweringAlerts final : public Alerts {
public:
    explicit AnsweringAlerts(size_t answer) : answer_(answer) {}
    size_t ask(const Alert& alert) override {
        asked.push_back(alert);
        return answer_;
    }
    std::vector<Alert> asked;

private:
    size_t answer_;
};

const char* name(TrayModel::Field field) {
    switch (field) {
    case TrayModel::Field::ip: return "ip changed";
    case TrayModel::Field::speech: return "speech changed";
    case TrayModel::Field::openAtLogin: return "openAtLogin changed";
    case TrayModel::Field::accountState: return "account changed";
    }
    // Reached by no named field; it gives the function a return value on this path too.
    return "?";
}

// A model on a temporary configuration folder, with a real autostart entry there.
struct Fixture {
    // The default answer 1 is the second button, which is Cancel in the new access code question.
    explicit Fixture(bool installed = false, size_t answer = 1, SpeechPermission speechState = SpeechPermission::authorised,
                     std::string address = "192.168.1.20")
        : speech(log, speechState), alerts(answer), autostart(folder.path() / "autostart" / "pallimor.desktop", "/opt/p/bin/pallimor") {
        // The address is captured by value, but `this` ties these callbacks to the fixture's own
        // place in memory, so a fixture must stay where it was built.
        platform.lanAddress = [this, address] {
            log.push_back("address");
            return address;
        };
        platform.speech = &speech;
        platform.loginItem = &autostart;
        platform.installed = installed;
        platform.alerts = &alerts;
        platform.openURL = [this](const std::string& url) { log.push_back("open " + url); };
        platform.relaunch = [this] { log.push_back("relaunch"); };
        platform.quit = [this] { log.push_back("quit"); };
        platform.say = [this](const std::string& line) { log.push_back("say " + line); };
    }
    // Builds the model from the platform as it stands now. A test that needs another platform,
    // such as a queued main thread or no speech engine, changes it before calling this.
    TrayModel& model(uint16_t port = 8045) {
        made.emplace(port, "abcdefghjkmn", folder.path() / ".pallimor", platform);
        made->observe([this](TrayModel::Field field) { log.push_back(name(field)); });
        // Cleared after the observer is attached, so tests see what their own calls caused and
        // nothing from the model's construction.
        log.clear();
        return *made;
    }

    // The order of these members matters. The folder comes before the autostart entry that takes
    // its path, and the log before the speech object that refers to it. The model comes last and
    // so is destroyed first, while the speech object whose listener it clears still exists.
    TempFolder folder;
    Log log;
    RecordedSpeech speech;
    AnsweringAlerts alerts;
    AutostartEntry autostart;
    TrayModel::Platform platform;
    std::optional<TrayModel> made;
};

TEST(TrayModel, LinkIsSecureOnlyWithAReadyCertificateForAHostName) {
    struct Case {
        const char* name;
        std::string address;
        uint16_t port;
        AccountState account;
        std::string link;
    };
    // A ready certificate without a host name, and a host name whose certificate is not ready,
    // both keep the plain link on the address. With both present the link changes scheme and host,
    // and its port goes from 8045 to 8047.
    const std::vector<Case> cases = {
        {"plain", "192.168.1.20", 8045, {}, "http://192.168.1.20:8045/#k=abcdefghjkmn"},
        {"no_address", "localhost", 8045, {}, "http://localhost:8045/#k=abcdefghjkmn"},
        {"other_port", "10.0.0.7", 9000, {}, "http://10.0.0.7:9000/#k=abcdefghjkmn"},
        {"secure_without_host_name", "192.168.1.20", 8045, {"a@b.example", std::nullopt, true, "Secure link ready"},
         "http://192.168.1.20:8045/#k=abcdefghjkmn"},
        {"host_name_not_ready", "192.168.1.20", 8045, {"a@b.example", "mac-1.quorvel.example", false, "Signed in"},
         "http://192.168.1.20:8045/#k=abcdefghjkmn"},
        {"secure", "192.168.1.20", 8045, {"a@b.example", "mac-1.quorvel.example", true, "Secure link ready"},
         "https://mac-1.quorvel.example:8047/#k=abcdefghjkmn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture(false, 1, SpeechPermission::authorised, c.address);
        auto& model = fixture.model(c.port);
        model.setAccountState(c.account);
        EXPECT_EQ(model.link(), c.link);
        EXPECT_EQ(model.isSecureLink(), c.link.starts_with("https://"));
        model.openLink();
        // The last entry is compared because setting the account may log before the link is
        // opened.
        EXPECT_EQ(fixture.log.back(), "open " + c.link);
    }
}

TEST(TrayModel, TheSpeechRowFollowsTheEngineOnceItDecidesOnTheMainThread) {
    Fixture f(false, 1, SpeechPermission::notDetermined);
    std::vector<std::function<void()>> mainThread;
    // Steps are stored and not run, so the test chooses when the main thread gets to them. This
    // has to be set before the model is built.
    f.platform.onMainThread = [&](std::function<void()> step) { mainThread.push_back(std::move(step)); };
    TrayModel& model = f.model();
    f.log.clear();
    f.speech.decide(SpeechPermission::authorised);
    EXPECT_TRUE(f.log.empty());  // nothing touched off the main thread
    EXPECT_EQ(model.speech(), SpeechPermission::notDetermined);
    ASSERT_EQ(mainThread.size(), 1u);
    // Running the step is what makes the model read the permission and then tell its observers,
    // which gives the two log entries expected below.
    mainThread[0]();
    EXPECT_EQ(model.speech(), SpeechPermission::authorised);
    EXPECT_EQ(f.log, (Log{"speech", "speech changed"}));

    // A step still queued when the model goes finds nobody; the engine is told to stop telling.
    f.speech.decide(SpeechPermission::restricted);
    f.made.reset();
    EXPECT_FALSE(f.speech.onDecided);
    // No check follows: the step has to return without using the model destroyed above.
    mainThread[1]();
}

TEST(TrayModel, RefreshReadsAddressSpeechAndLoginItemInOrderAndAlwaysNotifies) {
    Fixture fixture(/*installed=*/true);
    auto& model = fixture.model();
    model.refresh();
    model.refresh();  // nothing changed: the observers hear of it all the same
    // Each value is read and announced before the next is read. The autostart entry is a real one
    // that does not write to the log, so for the login item just the notice shows.
    const Log once = {"address", "ip changed", "speech", "speech changed", "openAtLogin changed"};
    Log twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(fixture.log, twice);
    EXPECT_EQ(model.ip(), "192.168.1.20");
    EXPECT_EQ(model.speech(), SpeechPermission::authorised);
}

TEST(TrayModel, OpenAtLoginFollowsTheAutostartEntryOnlyWhenInstalled) {
    Fixture installed(/*installed=*/true);
    auto& model = installed.model();
    EXPECT_FALSE(model.openAtLogin());
    model.setOpenAtLogin(true);
    EXPECT_TRUE(model.openAtLogin());
    EXPECT_TRUE(fs::exists(installed.folder.path() / "autostart" / "pallimor.desktop"));
    model.setOpenAtLogin(false);
    EXPECT_FALSE(model.openAtLogin());
    EXPECT_FALSE(fs::exists(installed.folder.path() / "autostart" / "pallimor.desktop"));

    // From a build tree: even an existing entry reads as off, and none is written.
    Fixture buildTree(/*installed=*/false);
    // Switched on directly through the entry, past the model, so that a file exists which the
    // model must then read as off.
    ASSERT_TRUE(buildTree.autostart.setEnabled(true));
    auto& fromTree = buildTree.model();
    EXPECT_FALSE(fromTree.openAtLogin());
    fromTree.setOpenAtLogin(true);
    EXPECT_FALSE(fromTree.openAtLogin());
    EXPECT_TRUE(buildTree.log.front().starts_with("say Open at login: ")) << buildTree.log.front();
}

TEST(TrayModel, AFailedLoginSwitchIsReportedAndFlipsBack) {
    Fixture fixture(/*installed=*/true);
    // A plain file with the folder's name makes writing the entry fail, without relying on file
    // permissions.
    std::ofstream(fixture.folder.path() / "autostart") << "a file where the folder should be";
    auto& model = fixture.model();
    model.setOpenAtLogin(true);
    EXPECT_FALSE(model.openAtLogin());
    ASSERT_FALSE(fixture.log.empty());
    // The report comes first in the log and the notice last, so the user is told before the switch
    // goes back.
    EXPECT_TRUE(fixture.log.front().starts_with("say Open at login: cannot write ")) << fixture.log.front();
    EXPECT_EQ(fixture.log.back(), "openAtLogin changed");  // refreshed after the failure
}

TEST(TrayModel, NewAccessCodeAsksFirstAndCancelLeavesEverything) {
    Fixture fixture(/*installed=*/true, /*answer=*/1);
    fs::create_directories(fixture.folder.path() / ".pallimor");
    // This is the folder the model is given for its files, so the code it would delete is really
    // there.
    std::ofstream(fixture.folder.path() / ".pallimor" / "token") << "abcdefghjkmn\n";
    fixture.model().newAccessCode();
    ASSERT_EQ(fixture.alerts.asked.size(), 1u);
    const Alert& alert = fixture.alerts.asked[0];
    EXPECT_EQ(alert.message, "Make a new access code?");
    EXPECT_EQ(alert.informative, "Every tablet or phone using the deck will need to scan the new QR code. Use this if the "
                                 "link was shared by mistake.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"New code", "Cancel"}));
    EXPECT_TRUE(fs::exists(fixture.folder.path() / ".pallimor" / "token"));
    // An empty log means neither relaunch nor quit was called. The text after << is evaluated just
    // when the check fails, and then the log has a front entry.
    EXPECT_TRUE(fixture.log.empty()) << fixture.log.front();
}

TEST(TrayModel, NewAccessCodeDeletesTheCodeThenRelaunchesOnlyWhenInstalledAndQuits) {
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "build tree");
        // Answer 0 is "New code", the first button of the alert.
        Fixture fixture(installed, /*answer=*/0);
        fs::create_directories(fixture.folder.path() / ".pallimor");
        std::ofstream(fixture.folder.path() / ".pallimor" / "token") << "abcdefghjkmn\n";
        fixture.model().newAccessCode();
        EXPECT_FALSE(fs::exists(fixture.folder.path() / ".pallimor" / "token"));
        // The relaunch has to come before the quit. From a build tree there is no relaunch, so the
        // log holds "quit" alone.
        EXPECT_EQ(fixture.log, installed ? (Log{"relaunch", "quit"}) : (Log{"quit"}));
    }
    Fixture noFile(true, 0);  // a missing code file is no reason not to go on
    noFile.model().newAccessCode();
    EXPECT_EQ(noFile.log, (Log{"relaunch", "quit"}));
}

TEST(TrayModel, FixSpeechAsksWhenUndecidedAndOtherwiseExplains) {
    Fixture undecided(false, 0, SpeechPermission::notDetermined);
    auto& model = undecided.model();
    EXPECT_EQ(model.speech(), SpeechPermission::notDetermined);
    model.fixSpeech();
    // With the permission undecided the request goes straight to the engine, then the model reads
    // the state again and announces it, with no alert in between.
    EXPECT_EQ(undecided.log, (Log{"authorize", "speech", "speech changed"}));
    EXPECT_EQ(model.speech(), SpeechPermission::authorised);
    EXPECT_TRUE(undecided.alerts.asked.empty());

    // A state already decided leads to one alert naming the speech package, and the empty log
    // shows that the state was not read again either.
    for (auto state : {SpeechPermission::denied, SpeechPermission::restricted}) {
        Fixture decided(false, 0, state);
        decided.model().fixSpeech();
        EXPECT_EQ(decided.log, Log{});  // never asks the engine for permission
        ASSERT_EQ(decided.alerts.asked.size(), 1u);
        EXPECT_NE(decided.alerts.asked[0].informative.find("pocketsphinx-en-us"), std::string::npos);
    }

    // Without a speech engine wired in, the row reads as unavailable.
    Fixture none;
    // Set before model() is called, so the model is built with no engine at all.
    none.platform.speech = nullptr;
    EXPECT_EQ(none.model().speech(), SpeechPermission::restricted);
}

}  // namespace
}  // namespace pallimor::test
