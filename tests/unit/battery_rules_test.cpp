// The shared battery rules: percentages, kinds and owner prefixes.
#include "features/stats/battery_rules.h"

#include <gtest/gtest.h>

namespace pallimor {
namespace {

// A nullopt in expected means that no percentage could be read, which is not the same as a level
// of 0.
struct PctCase {
    const char* name;
    // The double braces in the rows make an object with one member; a single pair of braces would
    // make an array of two strings.
    nlohmann::json properties;
    std::optional<int> expected;
};

// ctest shows the row's name, not its bytes.
void PrintTo(const PctCase& c, std::ostream* out) { *out << c.name; }

class Percent : public ::testing::TestWithParam<PctCase> {};

TEST_P(Percent, ReadsTheKey) { EXPECT_EQ(pct("level", GetParam().properties), GetParam().expected); }

// Percent signs and spaces around the number are dropped, and the rest must be one whole int: "85
// %" gives 85, but "8 5%" and "85.5%" give nothing. One sign is accepted, so "-5%" comes back as
// -5: pct does not limit its result to 0 to 100. 99999999999 does not fit an int and is refused,
// not cut down. A JSON number is refused too, since only text is read.
INSTANTIATE_TEST_SUITE_P(
    Battery, Percent,
    ::testing::Values(PctCase{"plain", {{"level", "85%"}}, 85},
                      PctCase{"space_before_sign", {{"level", "85 %"}}, 85},
                      PctCase{"sign_first", {{"level", "%85"}}, 85},
                      PctCase{"bare_number", {{"level", "7"}}, 7},
                      PctCase{"plus", {{"level", "+5%"}}, 5},
                      PctCase{"minus", {{"level", "-5%"}}, -5},
                      PctCase{"two_signs", {{"level", "+-5"}}, std::nullopt},
                      PctCase{"inner_space", {{"level", "8 5%"}}, std::nullopt},
                      PctCase{"decimal", {{"level", "85.5%"}}, std::nullopt},
                      PctCase{"empty_after_signs", {{"level", " %"}}, std::nullopt},
                      PctCase{"too_large", {{"level", "99999999999%"}}, std::nullopt},
                      PctCase{"number_not_text", {{"level", 85}}, std::nullopt},
                      PctCase{"missing", {{"other", "85%"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct KindCase {
    const char* name;
    const char* device;
    // The device type that a source may report beside the name; nullopt when there is none.
    std::optional<std::string_view> minor;
    const char* expected;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class Kind : public ::testing::TestWithParam<KindCase> {};

TEST_P(Kind, FirstMatchingWordWins) {
    EXPECT_EQ(deviceKind(GetParam().device, GetParam().minor), GetParam().expected);
}

// The words have an order: "Mouse and Trackpad" holds two of them, and mouse wins. Case does not
// matter, as "Kitchen SPEAKER" shows, and a device that matches no word becomes "keyboard". In the
// last row "Mo" and "use" would form "Mouse" if minor type and name were joined without a gap, so
// a match must lie within one of them.
INSTANTIATE_TEST_SUITE_P(
    Battery, Kind,
    ::testing::Values(KindCase{"mouse_by_minor_type", "Magic Thing", "Mouse", "mouse"},
                      KindCase{"mouse_before_trackpad", "Mouse and Trackpad", std::nullopt, "mouse"},
                      KindCase{"trackpad", "Magic Trackpad", std::nullopt, "trackpad"},
                      KindCase{"airpods", "AirPods Pro", std::nullopt, "headphones"},
                      KindCase{"buds", "Galaxy Buds2", std::nullopt, "headphones"},
                      KindCase{"speaker", "Kitchen SPEAKER", std::nullopt, "headphones"},
                      KindCase{"headset_minor", "WH-1000XM4", "Headset", "headphones"},
                      KindCase{"game_controller_falls_back", "Xbox Wireless Controller", "Gamepad", "keyboard"},
                      KindCase{"words_spread_over_minor_and_name", "use", "Mo", "keyboard"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShortNameCase {
    const char* name;
    const char* device;
    const char* expected;
};

void PrintTo(const ShortNameCase& c, std::ostream* out) { *out << c.name; }

class ShortName : public ::testing::TestWithParam<ShortNameCase> {};

TEST_P(ShortName, DropsTheOwnersPrefix) { EXPECT_EQ(shortName(GetParam().device), GetParam().expected); }

// The prefix is the first word when it ends in an apostrophe, straight or curly, with or without
// an s, and white space follows. All of that space goes with it, tabs included. In "Rock'n'Roll's
// Mouse" the earlier apostrophes do not end the word, so they are passed over. A name stays whole
// when nothing stands before the apostrophe or no space follows: "Anna's" would otherwise become
// empty.
INSTANTIATE_TEST_SUITE_P(
    Battery, ShortName,
    ::testing::Values(ShortNameCase{"ascii_apostrophe_s", "Anna's AirPods Pro", "AirPods Pro"},
                      ShortNameCase{"right_quote_s", "Anna\u2019s Magic Mouse", "Magic Mouse"},
                      ShortNameCase{"apostrophe_without_s", "James' Keyboard", "Keyboard"},
                      ShortNameCase{"right_quote_without_s", "James\u2019 Keyboard", "Keyboard"},
                      ShortNameCase{"several_spaces", "Anna's \t Buds", "Buds"},
                      ShortNameCase{"apostrophe_inside_first_word", "Rock'n'Roll's Mouse", "Mouse"},
                      ShortNameCase{"no_prefix", "Magic Mouse", "Magic Mouse"},
                      ShortNameCase{"apostrophe_later", "Magic Anna's Mouse", "Magic Anna's Mouse"},
                      ShortNameCase{"nothing_before_apostrophe", "'s Mouse", "'s Mouse"},
                      ShortNameCase{"no_space_after", "Anna's", "Anna's"},
                      ShortNameCase{"leading_space", " Anna's Mouse", " Anna's Mouse"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pallimor
