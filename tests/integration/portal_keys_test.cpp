// Keys pressed in a Wayland session, through the desktop portal's remote desktop, against a
// stand-in portal on a private session bus that writes down what it is asked and the keys
// it receives. A real desktop adds the dialog in which the user allows the keyboard.
#include "core/files.h"
#include "features/deck_actions/key_presser.h"
#include "platform/linux/portal_keys.h"
#include "platform/linux/xtest_keys.h"
#include "eventually.h"
#include "running_program.h"
#include "session_bus.h"
#include "stand_in_portal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pallimor::test {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

class PortalKeysTest : public ::testing::Test {
protected:
    PrivateSessionBus bus;
    TempFolder folder;
    std::filesystem::path tokenFile = folder.path() / "token";
};

TEST_F(PortalKeysTest, OneSessionServesEveryPress) {
    StandInPortal portal;  // version 1, as Debian 12's: no restore tokens
    PortalKeys keys(bus.address(), tokenFile);
    ASSERT_TRUE(keys.press({{}, "Page_Down"}));
    auto pressed = keys.press(*parseShortcut("Ctrl+Alt+T"));
    ASSERT_TRUE(pressed) << pressed.error().message;
    ASSERT_TRUE(keys.press(*parseShortcut("Ctrl++")));
    const Calls expected{"CreateSession", "SelectDevices types=1", "Start",
                         "key 0xff56 down", "key 0xff56 up",                     // Page_Down
                         "key 0xffe3 down", "key 0xffe9 down", "key 0x74 down",  // Control_L, Alt_L, t
                         "key 0x74 up", "key 0xffe9 up", "key 0xffe3 up",
                         "key 0xffe3 down", "key 0x2b down", "key 0x2b up", "key 0xffe3 up"};  // plus
    EXPECT_EQ(portal.calls(), expected);
    EXPECT_FALSE(std::filesystem::exists(tokenFile));

    auto unknown = keys.press({{}, "NoSuchKey"});
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().message.find("NoSuchKey"), std::string::npos);
    EXPECT_EQ(portal.calls().size(), expected.size()) << "nothing is sent for a key that does not exist";
}

TEST_F(PortalKeysTest, ARestoreTokenCarriesTheApprovalToTheNextRun) {
    StandInPortal portal({"--version", "2"});
    {
        PortalKeys keys(bus.address(), tokenFile);
        ASSERT_TRUE(keys.press({{}, "F5"}));
    }
    EXPECT_EQ(readFile(tokenFile).value_or(""), "token-1\n");
    EXPECT_EQ(std::filesystem::status(tokenFile).permissions(), std::filesystem::perms(0600));
    PortalKeys nextRun(bus.address(), tokenFile);
    ASSERT_TRUE(nextRun.press({{}, "F5"}));
    const Calls expected{"CreateSession", "SelectDevices types=1 persist=2", "Start", "key 0xffc2 down", "key 0xffc2 up",
                         "Close",  // the first run's session, when it ended
                         "CreateSession", "SelectDevices types=1 persist=2 restore=token-1", "Start", "key 0xffc2 down",
                         "key 0xffc2 up"};
    EXPECT_EQ(portal.calls(), expected);
    EXPECT_EQ(readFile(tokenFile).value_or(""), "token-2\n");  // a token serves once
}

TEST_F(PortalKeysTest, ASessionTheUserEndedIsAskedForAnew) {
    StandInPortal portal;
    PortalKeys keys(bus.address(), tokenFile);
    ASSERT_TRUE(keys.press({{}, "Page_Up"}));
    portal.endSessions();
    ASSERT_TRUE(eventually([&] { return portal.calls().back() == "Ended"; }));
    auto pressed = keys.press({{}, "Page_Up"});
    ASSERT_TRUE(pressed) << pressed.error().message;
    const Calls expected{"CreateSession", "SelectDevices types=1", "Start", "key 0xff55 down", "key 0xff55 up", "Ended",
                         "CreateSession", "SelectDevices types=1", "Start", "key 0xff55 down", "key 0xff55 up"};
    EXPECT_EQ(portal.calls(), expected);
}

TEST_F(PortalKeysTest, WhenKeysCannotBePressedTheErrorSaysWhy) {
    struct Case {
        const char* what;
        std::vector<std::string> portal;  // empty: no portal on the bus
        bool fallback;
        const char* says;
    };
    const Case cases[] = {
        {"turned down", {"--answer", "refuse"}, false, "turned down on the computer"},
        {"not answered", {"--answer", "never"}, false, "did not answer"},
        {"no portal", {}, false, "no desktop portal"},
        // XTest on a display that is not there: its own error shows it was the one asked.
        {"no portal, an X display", {}, true, ":987"},
    };
    for (const auto& c : cases) {
        std::optional<StandInPortal> portal;
        if (!c.portal.empty()) portal.emplace(c.portal);
        PortalKeys keys(bus.address(), tokenFile, c.fallback ? std::make_unique<XTestKeys>(":987") : nullptr, 2s);
        auto pressed = keys.press({{}, "Page_Down"});
        ASSERT_FALSE(pressed) << c.what;
        EXPECT_NE(pressed.error().message.find(c.says), std::string::npos) << c.what << ": " << pressed.error().message;
        if (portal) {
            for (const auto& call : portal->calls()) EXPECT_FALSE(call.starts_with("key")) << c.what;
        }
    }
}

// The running program in a Wayland session without X: the slide keys go to the portal.
TEST(PortalKeysProgram, SlideKeysGoThroughThePortal) {
    PrivateSessionBus bus;
    StandInPortal portal;
    TempFolder home;
    RunningProgram program({}, home.path(),
                           {{"WAYLAND_DISPLAY", "wayland-test"}, {"DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    const std::string k = "?k=" + program.accessCode();
    EXPECT_EQ(httpPost(program.port(), "/launch" + k, "path=pallimor:next-slide").status, 200);
    nlohmann::json outcome;
    ASSERT_TRUE(eventually([&] {
        auto outcomes = nlohmann::json::parse(httpGet(program.port(), "/outcomes" + k).body, nullptr, false);
        return outcomes.is_array() && !outcomes.empty() && !(outcome = outcomes[0]).is_null();
    }, 20s));
    EXPECT_EQ(outcome["ok"], true) << outcome.dump();
    EXPECT_EQ(portal.calls(), (Calls{"CreateSession", "SelectDevices types=1", "Start", "key 0xff56 down", "key 0xff56 up"}));
}

}  // namespace
}  // namespace pallimor::test
