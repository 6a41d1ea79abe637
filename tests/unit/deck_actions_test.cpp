// The deck actions' own rules: shortcuts as people write them, the outcomes kept for the
// page, and taps that cannot pile up work.
#include "features/deck_actions/key_presser.h"
#include "features/deck_actions/recent_outcomes.h"
#include "features/deck_actions/tap_queue.h"
#include "eventually.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace pallimor {
namespace {

using test::eventually;

struct ShortcutCase {
    const char* text;
    std::vector<std::string> modifiers;
    const char* key;  // null: refused
};

TEST(Shortcut, ParsesWhatPeopleWrite) {
    const ShortcutCase cases[] = {
        {"Ctrl+Alt+T", {"Control", "Alt"}, "t"},
        {"F5", {}, "F5"},
        {"f12", {}, "F12"},
        {"Super+L", {"Super"}, "l"},
        {"shift + PageDown", {"Shift"}, "Page_Down"},
        {"Control+Shift+Esc", {"Control", "Shift"}, "Escape"},
        {"Ctrl++", {"Control"}, "+"},          // the plus key itself
        {"Page_Up", {}, "Page_Up"},            // X's own names pass through
        {"Hyper+T", {}, nullptr},              // no such modifier here
        {"Ctrl+", {}, nullptr},                // no key
        {"", {}, nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = parseShortcut(c.text);
        if (!c.key) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->key, c.key) << c.text;
    }
}

TEST(RecentOutcomes, KeepsTheLatestTwentyNewestFirst) {
    std::int64_t clock = 1000;
    RecentOutcomes outcomes([&clock] { return clock++; });
    EXPECT_EQ(outcomes.toJSON(), nlohmann::ordered_json::array());
    for (int i = 0; i < 25; ++i) outcomes.record("/p" + std::to_string(i), i % 2 == 0, "m" + std::to_string(i));
    auto list = outcomes.toJSON();
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list[0].dump(), R"({"path":"/p24","ok":true,"message":"m24","at":1024})");
    EXPECT_EQ(list[19]["path"], "/p5");
    EXPECT_EQ(list[1]["ok"], false);
    // A program's message is not always UTF-8; the answer must stay JSON.
    outcomes.record("/x", false, "bad \xff byte");
    EXPECT_NO_THROW((void)outcomes.toJSON().dump());
}

TEST(TapQueue, TapsWhileOneWaitsJoinItAndNoneIsLost) {
    SerialQueue queue("taps");
    TapQueue taps(queue);
    std::promise<void> release;
    auto held = release.get_future().share();
    queue.post([held] { held.wait(); });  // the queue is busy: every tap below must wait

    std::mutex mutex;
    std::vector<std::pair<std::string, int>> runs;
    auto record = [&](const std::string& key) {
        return [&, key](int count) {
            std::lock_guard hold(mutex);
            runs.emplace_back(key, count);
        };
    };
    for (int i = 0; i < 50; ++i) taps.tap("up", record("up"));
    taps.tap("mute", record("mute"));
    release.set_value();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard hold(mutex);
        return runs.size() == 2;
    }));
    {
        // One run per key stood for all its taps, in the order the keys were first tapped.
        std::lock_guard hold(mutex);
        EXPECT_EQ(runs, (std::vector<std::pair<std::string, int>>{{"up", 50}, {"mute", 1}}));
    }
    // A tap after its run began makes a run of its own.
    taps.tap("up", record("up"));
    queue.runAndWait([] {});
    std::lock_guard hold(mutex);
    EXPECT_EQ(runs.back(), (std::pair<std::string, int>{"up", 1}));
}

}  // namespace
}  // namespace pallimor
