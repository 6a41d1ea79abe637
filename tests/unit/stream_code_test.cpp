// The code check of the phone's stream: exact bytes only, and no hint in its timing of
// where a wrong code goes wrong.
#include "features/phone_media/stream_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace pallimor {
namespace {

TEST(StreamCode, OnlyTheExactCodeIsAccepted) {
    struct Case {
        const char* presented;
        const char* code;
        bool accepted;
    };
    for (const auto& c : {Case{"k7mq3xw9ptav", "k7mq3xw9ptav", true}, Case{"k7mq3xw9ptav\n", "k7mq3xw9ptav", false},
                          Case{"k7mq3xw9pta", "k7mq3xw9ptav", false}, Case{"K7MQ3XW9PTAV", "k7mq3xw9ptav", false},
                          Case{"", "k7mq3xw9ptav", false},
                          // a code that is not UTF-8 is never what a phone's page sends
                          Case{"k7mq3xw9pta\xFF", "k7mq3xw9pta\xFF", false}})
        EXPECT_EQ(isStreamCode(c.presented, c.code), c.accepted) << c.presented;
}

// A comparison that stops at the first wrong byte tells a guesser, by how soon it answers,
// how much of a guess was right. With a long code such a comparison answers a guess wrong
// in its first byte many times sooner than one wrong in its last byte; this one must take
// as long for both. Each side's fastest of many runs counts: a busy machine makes runs
// slower, never faster, so it cannot make the comparison look as if it stopped early.
TEST(StreamCode, WrongCodesTakeAsLongWhereverTheyDiffer) {
    const std::string code(size_t(1) << 20, 'k');
    std::string wrongFirst = code, wrongLast = code;
    wrongFirst.front() = 'x';
    wrongLast.back() = 'x';
    using Clock = std::chrono::steady_clock;
    auto first = Clock::duration::max(), last = Clock::duration::max();
    for (int run = 0; run < 40; ++run) {
        for (auto [presented, fastest] : {std::pair{&wrongFirst, &first}, std::pair{&wrongLast, &last}}) {
            auto start = Clock::now();
            bool accepted = isStreamCode(*presented, code);
            *fastest = std::min(*fastest, Clock::now() - start);
            ASSERT_FALSE(accepted);
        }
    }
    EXPECT_GT(first * 4, last) << "first byte wrong: " << first.count() << " ns, last byte wrong: " << last.count() << " ns";
}

}  // namespace
}  // namespace pallimor
