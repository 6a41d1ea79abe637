// Pressed keys and the session lock against real parts: XTest on a private X server, into a
// window (xev) that prints the key events it receives; logind's Lock through a stand-in
// session object on a private bus.
#include "core/files.h"
#include "features/deck_actions/key_presser.h"
#include "platform/linux/logind_lock.h"
#include "platform/linux/xtest_keys.h"
#include "eventually.h"
#include "running_program.h"
#include "session_bus.h"
#include "x_key_window.h"

#include <gtest/gtest.h>

namespace pallimor::test {
namespace {

using namespace std::chrono_literals;

std::string readAll(const std::filesystem::path& file) { return readFile(file).value_or(""); }

TEST(PressedKeys, ReachTheFocusedWindowWithTheirModifiers) {
    KeyWindow window;
    XTestKeys keys(window.display());
    ASSERT_TRUE(keys.press({{}, "Page_Down"}));
    ASSERT_TRUE(keys.press(*parseShortcut("Ctrl+Alt+T")));
    ASSERT_TRUE(keys.press(*parseShortcut("PageUp")));
    // "+" is the shifted "=": Shift goes down with it, so the window sees a plus.
    ASSERT_TRUE(keys.press(*parseShortcut("Ctrl++")));
    const std::vector<std::string> expected{"Next", "Control_L", "Alt_L", "t", "Prior", "Control_L", "Shift_L", "plus"};
    EXPECT_TRUE(eventually([&] { return window.keys() == expected; })) << window.text();

    auto unknown = keys.press({{}, "NoSuchKey"});
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().message.find("NoSuchKey"), std::string::npos);
}

TEST(PressedKeys, NoDisplaySaysSo) {
    XTestKeys keys(":987");
    auto pressed = keys.press({{}, "Page_Down"});
    ASSERT_FALSE(pressed);
    EXPECT_NE(pressed.error().message.find(":987"), std::string::npos) << pressed.error().message;
}

TEST(SessionLock, AsksLogindsSessionToLock) {
    PrivateSessionBus bus;
    TempFolder folder;
    auto calls = folder.path() / "calls";
    std::string address = bus.address();

    // Nobody serves logind yet: the bus refuses, and the lock says it could not.
    auto refused = LogindLock(address).lock();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("could not be locked"), std::string::npos) << refused.error().message;

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ChildProcess logind({PALLIMOR_SOURCE_DIR "/tests/support/logind_session.py", calls.string()}, pipeFds[1]);
    close(pipeFds[1]);
    std::string ready;
    for (char c; read(pipeFds[0], &c, 1) == 1 && c != '\n';) ready += c;
    close(pipeFds[0]);
    ASSERT_EQ(ready, "ready");

    auto locked = LogindLock(address).lock();
    ASSERT_TRUE(locked) << locked.error().message;
    EXPECT_EQ(readAll(calls), "Lock\n");
}

}  // namespace
}  // namespace pallimor::test
