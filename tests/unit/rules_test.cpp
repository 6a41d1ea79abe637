// Small rules of the service: command line, response head, access code, LAN address.
#include "app/command_line.h"
#include "core/access_code.h"
#include "core/lan_address.h"
#include "http/response.h"
#include "running_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sys/stat.h>

namespace pallimor {
namespace {

TEST(CommandLine, OptionsTable) {
    struct Case {
        std::vector<std::string> args;
        uint16_t port;
        std::string device;
        std::optional<std::string> render;
    };
    const std::vector<Case> cases = {
        {{}, 8045, "BlackHole", std::nullopt},
        {{"--port", "9000", "--port", "x"}, 9000, "BlackHole", std::nullopt},
        {{"--port", "+9001"}, 9001, "BlackHole", std::nullopt},
        {{"--port", "70000"}, 8045, "BlackHole", std::nullopt},
        {{"--port", "-1"}, 8045, "BlackHole", std::nullopt},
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
    EXPECT_EQ(parseCommandLine({"--port", "65532"}).action, ParsedCommandLine::Action::run);
    EXPECT_EQ(parseCommandLine({"--port", "65535"}).action, ParsedCommandLine::Action::badPort);
    // Rendering opens no port, so any port is fine there.
    EXPECT_EQ(parseCommandLine({"--port", "65535", "--render-panel", "f"}).action, ParsedCommandLine::Action::run);
}

TEST(ResponseHead, ExactBytes) {
    EXPECT_EQ(responseHead(404, kTextPlain, 9),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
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
            ASSERT_NE(kCodeAlphabet.find(c), std::string_view::npos) << code;
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), kCodeAlphabet.size());  // 2,400 draws reach every letter
}

TEST(AccessCode, DrawsThatWouldBiasAreRejected) {
    // The largest values fall in the incomplete last block of 31 and must be skipped.
    std::vector<uint64_t> draws = {UINT64_MAX, UINT64_MAX - 1};
    for (int i = 0; i < 12; ++i) draws.push_back(static_cast<uint64_t>(i));
    size_t next = 0;
    EXPECT_EQ(generateCode([&] { return draws[next++]; }), "abcdefghjkmn");
    EXPECT_EQ(next, draws.size());
}

TEST(AccessCode, BlankOrMissingFileGetsANewStoredCode) {
    for (std::string content : {"", " \n\t ", "<none>"}) {
        test::TempFolder home;
        auto dir = home.path() / "config";
        if (content != "<none>") {
            std::filesystem::create_directories(dir);
            std::ofstream(dir / "token") << content;
        }
        auto code = loadToken(dir);
        EXPECT_EQ(code.size(), 12u);
        std::ifstream in(dir / "token");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), code);
        struct stat st {};
        ASSERT_EQ(stat((dir / "token").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(loadToken(dir), code);  // kept across restarts
    }
}

TEST(AccessCode, ComparisonNeedsAnExactMatch) {
    EXPECT_TRUE(codeMatches("abc", "abc"));
    EXPECT_FALSE(codeMatches("abd", "abc"));
    EXPECT_FALSE(codeMatches("ab", "abc"));
    EXPECT_FALSE(codeMatches("", "abc"));
}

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

}  // namespace
}  // namespace pallimor
