/*
 * Checks the nesting bound of 64 on JSON that comes from outside. jsonDepthWithin judges the raw
 * text, where brackets inside strings do not count, siblings do not add up, and text that is never
 * closed still gets an answer. parseOutsideJSON is then tried on both sides of the same bound, and
 * gives a discarded value past it.
 */
#include "core/json_limits.h"

#include <gtest/gtest.h>

namespace pallimor {
namespace {

std::string nestedArrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JSONDepth, OnlyBracketsOutsideStringsCount) {
    std::string objects65;
    // Each round opens an object as the value of the one before.
    for (int i = 0; i < 65; ++i) objects65 += "{\"a\":";
    objects65 += "1" + std::string(65, '}');
    struct Case {
        const char* name;
        std::string text;
        bool within;
    };
    const Case cases[] = {
        {"64 arrays", nestedArrays(64), true},
        {"65 arrays", nestedArrays(65), false},
        {"65 objects", objects65, false},
        {"65 mixed", "{\"a\":" + nestedArrays(64) + "}", false},
        {"siblings do not add up", "[" + nestedArrays(60) + "," + nestedArrays(60) + "]", true},
        {"brackets in a string", "[\"" + std::string(100, '[') + "\"]", true},
        {"an escaped quote does not end the string", "[\"\\\"" + std::string(100, '[') + "\"]", true},
        {"an escaped backslash does", "[\"\\\\\"" + std::string(100, '['), false},
        {"never closed", std::string(100'000, '['), false},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonDepthWithin(c.text), c.within) << c.name;

    EXPECT_TRUE(parseOutsideJSON(nestedArrays(65)).is_discarded());
    // The outermost array holds one element, the next array, so the size is 1 at any depth above
    // one.
    EXPECT_EQ(parseOutsideJSON(nestedArrays(64)).size(), 1u);
}

}  // namespace
}  // namespace pallimor
