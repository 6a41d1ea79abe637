// Small rules of the service: command line, response head, access code, LAN address,
// text helpers.
#include "app/command_line.h"
#include "core/access_code.h"
#include "core/lan_address.h"
#include "core/text.h"
#include "http/response.h"
#include "running_program.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace pallimor {
namespace {

// Each row is a whole argument list with the options it must give. 8045 and BlackHole are the
// defaults, as the empty row shows. A port that can't be read isn't an error here: the parser
// keeps the value it had and the action stays run.
TEST(CommandLine, OptionsTable) {
    struct Case {
        std::vector<std::string> args;
        uint16_t port;
        std::string device;
        std::optional<std::string> render;
    };
    // A bad later port keeps an earlier good one: 9000 followed by x stays 9000. An option takes
    // the next argument whatever it looks like, so --mic-device followed by --port names a device
    // called --port. A closing --render-panel without a value clears the a.png given before it.
    const std::vector<Case> cases = {
        {{}, 8045, "BlackHole", std::nullopt},
        {{"--port", "9000", "--port", "x"}, 9000, "BlackHole", std::nullopt},
        {{"--port", "+9001"}, 9001, "BlackHole", std::nullopt},
        {{"--port", "70000"}, 8045, "BlackHole", std::nullopt},
        {{"--port", "-1"}, 8045, "BlackHole", std::nullopt},
        {{"--port", "-0"}, 8045, "BlackHole", std::nullopt},
        {{"--port", "+-1"}, 8045, "BlackHole", std::nullopt},
        {{"--port", "++1"}, 8045, "BlackHole", std::nullopt},
        {{"--port", "+"}, 8045, "BlackHole", std::nullopt},
        {{"--port", " 9000"}, 8045, "BlackHole", std::nullopt},
        {{"--port", "9000 "}, 8045, "BlackHole", std::nullopt},
        {{"--port", ""}, 8045, "BlackHole", std::nullopt},
        {{"--port", "65536"}, 8045, "BlackHole", std::nullopt},
        {{"--port", "08046"}, 8046, "BlackHole", std::nullopt},
        {{"--port"}, 8045, "BlackHole", std::nullopt},
        {{"--mic-device"}, 8045, "BlackHole", std::nullopt},
        {{"--mic-device", "--port"}, 8045, "--port", std::nullopt},
        {{"--mic-device", "A", "--mic-device", "B"}, 8045, "B", std::nullopt},
        {{"--render-panel", "a.png", "--render-panel"}, 8045, "BlackHole", std::nullopt},
        {{"--render-panel", "out.png", "--port", "1"}, 1, "BlackHole", "out.png"},
    };
    for (const auto& c : cases) {
        auto parsed = parseCommandLine(c.args);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(parsed.action, ParsedCommandLine::Action::run);
        EXPECT_EQ(parsed.options.port, c.port);
        EXPECT_EQ(parsed.options.micDevice, c.device);
        EXPECT_EQ(parsed.options.renderPanel, c.render);
    }
    // Both ports fit in 16 bits, yet 65535 is refused as badPort while 65532 runs. The 65536 in
    // the table doesn't fit at all, and there the default applies and the action stays run.
    EXPECT_EQ(parseCommandLine({"--port", "65532"}).action, ParsedCommandLine::Action::run);
    EXPECT_EQ(parseCommandLine({"--port", "65535"}).action, ParsedCommandLine::Action::badPort);
    // Rendering opens no port, so any port is fine there.
    EXPECT_EQ(parseCommandLine({"--port", "65535", "--render-panel", "f"}).action, ParsedCommandLine::Action::run);
    // The desktop's sign-in links are kept for the running copy; other links are unknown.
    auto opened = parseCommandLine({"QuorvelDeck://signin?code=1", "--port", "9000", "quorveldeck://auth"});
    EXPECT_EQ(opened.action, ParsedCommandLine::Action::run);
    // The links keep their order and their spelling, capitals included, though either case of the
    // scheme is accepted. The --port pair between them stays out of the list.
    EXPECT_EQ(opened.options.openURLs, (std::vector<std::string>{"QuorvelDeck://signin?code=1", "quorveldeck://auth"}));
    EXPECT_EQ(parseCommandLine({"https://example.com"}).action, ParsedCommandLine::Action::unknownOption);
    EXPECT_EQ(parseCommandLine({"quorveldeck:"}).action, ParsedCommandLine::Action::unknownOption);
}

TEST(ResponseHead, ExactBytes) {
    // The head is compared whole because the line ends matter: each line ends in CR LF, and the
    // empty line at the end tells the client that the body follows.
    EXPECT_EQ(responseHead(404, kTextPlain, 9),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
    // The 29 characters are the status line, 17 with its CR LF, and the 12 of Content-Type.
    EXPECT_EQ(responseHead(302, "image/png", 0).substr(0, 29), "HTTP/1.1 302 OK\r\nContent-Type");
    for (auto [status, phrase] : std::vector<std::pair<int, std::string>>{
             {200, "OK"}, {400, "Bad Request"}, {403, "Forbidden"}, {500, "Error"}, {201, "OK"}})
        EXPECT_EQ(reasonPhrase(status), phrase);
}

TEST(AccessCode, GeneratedCodesUseOnlyTheAlphabet) {
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        auto code = generateCode();
        ASSERT_EQ(code.size(), 12u);
        for (char c : code) {
            // Stopping before the insert keeps a foreign character out of the set, so the size
            // check after the loops can only be met by the alphabet's own letters.
            ASSERT_NE(kCodeAlphabet.find(c), std::string_view::npos) << code;
            seen.insert(c);
        }
    }
    // With 31 letters, the chance that a given one is missed is (30/31)^2400, about 10^-34, so a
    // failure here points at the generator and not at bad luck.
    EXPECT_EQ(seen.size(), kCodeAlphabet.size());  // 2,400 draws reach every letter
}

// 2^64 divided by 31 leaves 16 over, so using the top 16 values would favour the first 16 letters.
// Both values at the front of the list lie there. If they were used, their remainders 15 and 14
// would give the first two letters; skipped, the draws 0 to 11 pick the alphabet's first twelve.
TEST(AccessCode, DrawsThatWouldBiasAreRejected) {
    // The largest values fall in the incomplete last block of 31 and must be skipped.
    std::vector<uint64_t> draws = {UINT64_MAX, UINT64_MAX - 1};
    for (int i = 0; i < 12; ++i) draws.push_back(static_cast<uint64_t>(i));
    size_t next = 0;
    EXPECT_EQ(generateCode([&] { return draws[next++]; }), "abcdefghjkmn");
    // All 14 draws are used up: two rejected, twelve taken.
    EXPECT_EQ(next, draws.size());
}

TEST(AccessCode, BlankOrMissingFileGetsANewStoredCode) {
    for (std::string content : {"", " \n\t ", "<none>"}) {
        test::TempFolder home;
        auto dir = home.path() / "config";
        // The third content is a marker and is not written. In that round even the config folder
        // is missing, so loadAccessCode has to create both.
        if (content != "<none>") {
            std::filesystem::create_directories(dir);
            std::ofstream(dir / "token") << content;
        }
        auto code = loadAccessCode(dir);
        EXPECT_EQ(code.size(), 12u);
        std::ifstream in(dir / "token");
        // The file must hold the code and nothing else; even a line end after it would fail here.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), code);
        struct stat st {};
        ASSERT_EQ(stat((dir / "token").c_str(), &st), 0);
        // The mask leaves only the permission bits. A file written by the stream above gets its
        // mode from the umask, often readable by others, so the load has to narrow an existing
        // file too.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(loadAccessCode(dir), code);  // kept across restarts
    }
}

// The second pair differs only in its last character and the third is a bare prefix, so a
// comparison over the shorter length alone would not pass.
TEST(AccessCode, ComparisonNeedsAnExactMatch) {
    EXPECT_TRUE(codeMatches("abc", "abc"));
    EXPECT_FALSE(codeMatches("abd", "abc"));
    EXPECT_FALSE(codeMatches("ab", "abc"));
    EXPECT_FALSE(codeMatches("", "abc"));
}

// en0 wins wherever it stands in the list. Without it the last LAN interface wins: in the Linux
// row wlp2s0 beats eth0, while docker0, though later still, doesn't count. An entry without an
// IPv4 address is passed over, even for en0. With nothing left the answer is localhost.
TEST(LanAddress, ChoiceTable) {
    using L = std::vector<InterfaceAddress>;
    const std::string v6;  // an entry of another family
    struct Case {
        const char* name;
        L list;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {"en0_wins_over_earlier", {{"en1", "192.168.1.5"}, {"en0", "10.0.0.2"}, {"en2", "172.16.0.1"}}, "10.0.0.2"},
             {"last_other_en", {{"en1", "192.168.1.5"}, {"en2", "172.16.0.9"}}, "172.16.0.9"},
             {"only_loopback_bridge", {{"lo0", "127.0.0.1"}, {"bridge0", "10.1.1.1"}}, "localhost"},
             {"ipv6_entry_skipped", {{"en0", std::nullopt}, {"en0", "192.168.0.3"}}, "192.168.0.3"},
             {"linux_names", {{"lo", "127.0.0.1"}, {"eth0", "10.0.0.4"}, {"wlp2s0", "192.168.1.20"}, {"docker0", "172.17.0.1"}},
              "192.168.1.20"},
             {"empty", {}, "localhost"},
         })
        EXPECT_EQ(chooseLanAddress(c.list), c.expected) << c.name;
}

// The beginning of the name decides, and capitals count: eth0 passes, Eth0 and veth1234 don't. A
// bare en is enough, but e or w alone is too short.
TEST(LanAddress, InterfacesThatCarryTheTraffic) {
    for (std::string_view name : {"en0", "en1", "enp3s0", "eth0", "eth1", "wlan0", "wlp2s0", "en"})
        EXPECT_TRUE(isLanInterface(name)) << name;
    for (std::string_view name : {"lo", "lo0", "bridge0", "docker0", "virbr0", "tun0", "utun3", "awdl0", "e", "", "Eth0",
                                  "veth1234", "w", "wwan0"})
        EXPECT_FALSE(isLanInterface(name)) << name;
}

// One text with the value that each of three types must read from it; an empty optional means that
// the type refuses the text.
struct IntegerCase {
    const char* name;
    std::string text;
    std::optional<int> asInt;
    std::optional<uint16_t> asPort;
    std::optional<long long> asLongLong;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const IntegerCase& c, std::ostream* out) { *out << c.name; }

class ParseInteger : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseInteger, TakesWholeDecimalIntegersOnly) {
    EXPECT_EQ(parseInteger<int>(GetParam().text), GetParam().asInt);
    EXPECT_EQ(parseInteger<uint16_t>(GetParam().text), GetParam().asPort);
    EXPECT_EQ(parseInteger<long long>(GetParam().text), GetParam().asLongLong);
}

constexpr std::nullopt_t none = std::nullopt;

// The lambda at the end turns each case's name into part of the test's name, so names must be
// unique and hold only letters, digits and underscores. The text with the embedded NUL is built
// with its length, since the bare literal would end at the NUL and read as a plain 1.
INSTANTIATE_TEST_SUITE_P(
    Text, ParseInteger,
    ::testing::Values(
        IntegerCase{"zero", "0", 0, 0, 0},
        IntegerCase{"plain", "8045", 8045, 8045, 8045},
        IntegerCase{"leading_zeros", "007", 7, 7, 7},
        IntegerCase{"plus", "+9001", 9001, 9001, 9001},
        IntegerCase{"plus_zero", "+0", 0, 0, 0},
        IntegerCase{"minus_signed_only", "-1", -1, none, -1},
        IntegerCase{"minus_zero_signed_only", "-0", 0, none, 0},
        IntegerCase{"plus_minus", "+-1", none, none, none},
        IntegerCase{"minus_plus", "-+1", none, none, none},
        IntegerCase{"two_pluses", "++1", none, none, none},
        IntegerCase{"two_minuses", "--1", none, none, none},
        IntegerCase{"empty", "", none, none, none},
        IntegerCase{"plus_alone", "+", none, none, none},
        IntegerCase{"minus_alone", "-", none, none, none},
        IntegerCase{"leading_space", " 1", none, none, none},
        IntegerCase{"trailing_space", "1 ", none, none, none},
        IntegerCase{"space_after_sign", "+ 1", none, none, none},
        IntegerCase{"trailing_line_end", "1\n", none, none, none},
        IntegerCase{"trailing_letter", "12a", none, none, none},
        IntegerCase{"hexadecimal", "0x10", none, none, none},
        IntegerCase{"decimal_point", "1.0", none, none, none},
        IntegerCase{"exponent", "1e3", none, none, none},
        IntegerCase{"digit_group", "1,000", none, none, none},
        IntegerCase{"embedded_nul", std::string("1\0", 2), none, none, none},
        IntegerCase{"arabic_indic_digit", "\xD9\xA1", none, none, none},
        IntegerCase{"port_highest", "65535", 65535, 65535, 65535},
        IntegerCase{"port_overflow", "65536", 65536, none, 65536},
        IntegerCase{"int_highest", "2147483647", INT_MAX, none, 2147483647LL},
        IntegerCase{"int_overflow", "2147483648", none, none, 2147483648LL},
        IntegerCase{"int_lowest", "-2147483648", INT_MIN, none, -2147483648LL},
        IntegerCase{"int_underflow", "-2147483649", none, none, -2147483649LL},
        IntegerCase{"long_long_highest", "9223372036854775807", none, none, LLONG_MAX},
        IntegerCase{"long_long_overflow", "9223372036854775808", none, none, none},
        IntegerCase{"long_long_lowest", "-9223372036854775808", none, none, LLONG_MIN},
        IntegerCase{"long_long_underflow", "-9223372036854775809", none, none, none},
        IntegerCase{"many_digits", "000000000000000000000000000042", 42, 42, 42},
        IntegerCase{"huge", "123456789012345678901234567890", none, none, none}),
    [](const auto& info) { return std::string(info.param.name); });

// int8_t and uint8_t are character types on common platforms, so this shows that they are read as
// numbers. The uint64_t maximum lies above the range of long long and must still be read, while -1
// as size_t is refused and not wrapped round to the largest value.
TEST(Text, ParseIntegerOtherTypes) {
    EXPECT_EQ(parseInteger<int8_t>("-128"), int8_t(-128));
    EXPECT_EQ(parseInteger<int8_t>("128"), std::nullopt);
    EXPECT_EQ(parseInteger<uint8_t>("255"), uint8_t(255));
    EXPECT_EQ(parseInteger<uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(parseInteger<uint64_t>("18446744073709551616"), std::nullopt);
    EXPECT_EQ(parseInteger<size_t>("-1"), std::nullopt);
}

struct LinesCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

void PrintTo(const LinesCase& c, std::ostream* out) { *out << c.name; }

class Lines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(Lines, SplitAtLineEnds) {
    auto got = lines(GetParam().text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), GetParam().lines);
}

// A line feed ends a line and doesn't separate two, so one at the end of the text adds no empty
// line. One carriage return directly before it is dropped, so of two the first stays, and a
// carriage return anywhere else is part of the line.
INSTANTIATE_TEST_SUITE_P(
    Text, Lines,
    ::testing::Values(
        LinesCase{"empty_text_has_no_lines", "", {}},
        LinesCase{"last_line_without_end", "a", {"a"}},
        LinesCase{"one_line", "a\n", {"a"}},
        LinesCase{"two_lines_second_unended", "a\nb", {"a", "b"}},
        LinesCase{"crlf_ends", "a\r\nb\r\n", {"a", "b"}},
        LinesCase{"mixed_ends", "a\r\nb\nc", {"a", "b", "c"}},
        LinesCase{"empty_line_alone", "\n", {""}},
        LinesCase{"crlf_alone", "\r\n", {""}},
        LinesCase{"empty_lines_kept", "\n\na\n\n", {"", "", "a", ""}},
        LinesCase{"lone_cr_inside_stays", "a\rb\n", {"a\rb"}},
        LinesCase{"one_cr_dropped_per_end", "a\r\r\n", {"a\r"}},
        LinesCase{"cr_at_text_end_stays", "a\nb\r", {"a", "b\r"}},
        LinesCase{"spaces_kept", " a \n\tb\t", {" a ", "\tb\t"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pallimor
