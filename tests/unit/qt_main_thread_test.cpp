// The main thread that runs the toolkit's event loop.
#include "toolkit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>
#include <vector>

namespace pallimor {
namespace {

TEST(QtMainThread, RunsPostedWorkInOrderOnTheMainThread) {
    auto& mainThread = test::toolkitMainThread();
    const auto mainId = std::this_thread::get_id();
    std::vector<int> ran;
    bool onMain = true;
    // Posting starts before run() is called, so work may arrive while no loop is running yet and
    // must be kept until one does.
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) {
            // The number is captured by value, since the loop has moved on by the time the work
            // runs. The other captures are locals of the test, which outlive run().
            mainThread.post([&, i] {
                ran.push_back(i);
                onMain = onMain && std::this_thread::get_id() == mainId;
            });
        }
        // Posted last, so the loop ends after the three numbers, and its exit code comes back from
        // run().
        mainThread.post([] { QCoreApplication::exit(7); });
    });
    EXPECT_EQ(mainThread.run(), 7);
    poster.join();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onMain);
}

TEST(QtMainThread, PlatformFollowsTheDisplay) {
    struct Case {
        const char* name;
        const char* qpa;
        const char* display;
        const char* wayland;
        std::string platform;
    };
    // The answer is a list in order of preference, with offscreen as the last resort. An empty
    // result means that the user's own choice stands.
    const std::vector<Case> cases = {
        {"headless", nullptr, nullptr, nullptr, "offscreen"},
        {"empty_means_unset", "", "", "", "offscreen"},
        {"x11", nullptr, ":0", nullptr, "xcb;offscreen"},
        {"wayland", nullptr, ":0", "wayland-0", "wayland;xcb;offscreen"},
        {"user_choice_wins", "vnc", ":0", nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(qtPlatformFor(c.qpa, c.display, c.wayland), c.platform) << c.name;
}

}  // namespace
}  // namespace pallimor
