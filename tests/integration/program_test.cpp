// The real program, started on a free loopback port.
#include "core/lan_address.h"

#include "eventually.h"
#include "fake_tool.h"
#include "running_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>

namespace pallimor::test {
namespace {

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string output;  // must appear in what it prints
};
// GoogleTest finds this by argument type, so it has to stay in the same namespace as the struct. A
// failure then shows the case's name instead of its raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }


class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, ExitsWithStatusAndMessage) {
    TempFolder home;
    auto result = runProgram(GetParam().arguments, home.path());
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.output;
    // A substring match, so a case may give only part of a message; where its text ends in a line
    // feed, the end of that line is checked too.
    EXPECT_NE(result.output.find(GetParam().output), std::string::npos) << result.output;
    // None of these starts the service, so none makes an access code.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".pallimor"));
}

// Status 0 is for help, 2 for a command line that is turned down. The port limit follows from the
// WebSocket's N+3: 65532 + 3 = 65535 is the highest port there is, while 65533 + 3 = 65536 does
// not exist. Names use underscores because GoogleTest allows no spaces or dashes in them.
INSTANTIATE_TEST_SUITE_P(
    Program, CommandLine,
    ::testing::Values(
        CommandLineCase{"help", {"--help"}, 0, "  --mic-device NAME audio device that receives the phone's mic (default BlackHole)\n"},
        CommandLineCase{"help_wins_over_port", {"--port", "9000", "-h"}, 0, "  --port N          HTTP port (default 8045; HTTPS uses N+2, WebSocket N+3)\n"},
        CommandLineCase{"unknown", {"--verbose"}, 2, "Unknown option --verbose (try --help)\n"},
        CommandLineCase{"version_is_unknown", {"--version"}, 2, "Unknown option --version (try --help)\n"},
        CommandLineCase{"unknown_after_valid", {"--port", "9000", "x"}, 2, "Unknown option x (try --help)\n"},
        CommandLineCase{"port_above_65532", {"--port", "65533"}, 2, "Port 65533 cannot be used"},
        CommandLineCase{"port_zero", {"--port", "0"}, 2, "Port 0 cannot be used"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Program, UsageTextIsFourLines) {
    TempFolder home;
    auto result = runProgram({"--help"}, home.path());
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.output.starts_with("pallimor: "));
    // One sentence that names the version.
    const std::string first = result.output.substr(0, result.output.find('\n'));
    // The pattern wants a space on both sides, as in " 1.2.3 ", so the version has to stand inside
    // the sentence and not at its end.
    EXPECT_TRUE(std::regex_search(first, std::regex(R"( [0-9]+\.[0-9]+\.[0-9]+ )"))) << first;
    EXPECT_TRUE(first.ends_with(".")) << first;
    // Dots within the version have no space after them, so a full stop followed by a space could
    // only mean a second sentence.
    EXPECT_EQ(first.find(". "), std::string::npos) << first;
    // Counts line feeds, so the last line must end with one to be counted.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 4);
    EXPECT_NE(result.output.find("  --render-panel F  write the panel with demo values (no real access code) to PNG file F, then quit\n"),
              std::string::npos);
}

TEST(Program, BannerCarriesTheThreeLinksAndCode) {
    if (lanAddress() == "localhost") GTEST_SKIP() << "this machine has no LAN address, so the banner has no phone links";
    RunningProgram program;
    // HTTPS listens two above the HTTP port, as the help text says.
    const std::string p = std::to_string(program.port()), s = std::to_string(program.port() + 2);
    std::string out = program.output();
    const std::string& code = program.accessCode();
    EXPECT_EQ(code.size(), 12u);
    auto stored = std::ifstream(program.home() / ".pallimor" / "token");
    // Compares the whole file, so a line feed after the stored code would fail here.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), code);
    // Starts at the colon, which leaves the host open. The code follows a #, and browsers keep
    // that part of an address to themselves, so it is not sent when the page is fetched.
    EXPECT_NE(out.find(":" + p + "/#k=" + code + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(":" + s + "/#k=" + code + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Camera for OBS (Media Source): http://localhost:" + p + "/camera.mjpg?k=" + code + "\n"), std::string::npos);
    EXPECT_NE(out.find(":" + p + "/pallimor.mobileconfig,\n"), std::string::npos);
    // The output has to end here, so a message printed after the banner fails the test.
    EXPECT_TRUE(out.ends_with("Ctrl-C to quit.\n\n\n")) << out;
}

// A home whose certificate folder cannot be made: the service runs on plain HTTP, and
// the banner offers no HTTPS step the phone could not take.
TEST(Program, BannerLeavesOutHTTPSWhenItDoesNotRun) {
    TempFolder home;
    std::filesystem::create_directories(home.path() / ".pallimor");
    // A plain file holding the name makes creating a folder there fail. The temporary stream
    // closes at the end of this statement, so the file is complete before the program starts.
    std::ofstream(home.path() / ".pallimor" / "tls") << "a file where the folder should be";
    RunningProgram program({}, home.path());
    const std::string p = std::to_string(program.port());
    std::string out = program.output();
    EXPECT_NE(out.find("\xE2\x9A\xA0\xEF\xB8\x8F  HTTPS disabled: cannot make "), std::string::npos) << out;
    for (const char* https : {"https://", "pallimor.mobileconfig", "Modern iPhone"})
        EXPECT_EQ(out.find(https), std::string::npos) << https << " in " << out;
    EXPECT_NE(out.find("Camera for OBS (Media Source): http://localhost:" + p + "/camera.mjpg?k=" + program.accessCode() + "\n"),
              std::string::npos) << out;
    // Only the phone link depends on a LAN address, so the other checks still run on a machine
    // without one.
    if (lanAddress() != "localhost")
        EXPECT_NE(out.find("    http://" + lanAddress() + ":" + p + "/#k=" + program.accessCode() + "\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("Ctrl-C to quit.\n\n\n")) << out;
    EXPECT_EQ(httpGet(program.port(), "/info?k=" + program.accessCode()).status, 200);
}

TEST(Program, KeepsAStoredCodeTrimmed) {
    TempFolder home;
    std::filesystem::create_directories(home.path() / ".pallimor");
    // Blanks on both sides and a line feed: only "ab12" may remain. It also shows that a stored
    // code need not have the 12 characters of a generated one.
    std::ofstream(home.path() / ".pallimor" / "token") << "  ab12 \n";
    RunningProgram program({}, home.path());
    EXPECT_EQ(program.accessCode(), "ab12");
    EXPECT_EQ(httpGet(program.port(), "/info?k=ab12").status, 200);
}

TEST(Program, AccessCodeGuardsEverythingButThePage) {
    RunningProgram program;
    const auto port = program.port();
    const std::string k = program.accessCode();

    // The page has to load without the code, since the banner's link carries it after the #, where
    // the server does not see it.
    for (std::string page : {"/", "/index.html"}) {
        auto reply = httpGet(port, page);
        EXPECT_EQ(reply.status, 200) << page;
        EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
        EXPECT_NE(reply.body.find("<html"), std::string::npos);
    }
    EXPECT_EQ(httpPost(port, "/", "").status, 200);

    struct Refused { const char* name; std::string target; std::string body; };
    // The wrong code has the right length, so length alone cannot be what refuses it. An unknown
    // path without the code gets the same 403 as a real one, so the answer does not tell a
    // stranger which paths exist.
    for (const auto& c : std::vector<Refused>{
             {"no code", "/info", ""},
             {"unknown path, no code", "/nothing", ""},
             {"wrong code", "/info?k=" + std::string(k.size(), 'x'), ""},
             {"upper-case key", "/info?K=" + k, ""},
             {"code only in the body", "/launch", "k=" + k + "&path=x"},
         }) {
        // An empty body selects GET; the one case with a body is posted.
        auto reply = c.body.empty() ? httpGet(port, c.target) : httpPost(port, c.target, c.body);
        EXPECT_EQ(reply.status, 403) << c.name;
        EXPECT_EQ(reply.body, "bad token") << c.name;
    }

    auto info = httpGet(port, "/info?k=" + k);
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.headers["content-type"], "application/json");
    EXPECT_EQ(info.body, R"({"camera":false})");

    // With the code, an unknown path is named as such, where the same path without it got "bad
    // token" above.
    EXPECT_EQ(httpGet(port, "/nothing?k=" + k).body, "not found");
    EXPECT_EQ(httpPost(port, "/info?k=" + k, "").status, 404);  // right path, wrong method
    auto profile = httpGet(port, "/pallimor.mobileconfig");  // public: the phone has no code yet
    EXPECT_EQ(profile.status, 200);
    EXPECT_EQ(profile.headers["content-type"], "application/x-apple-aspen-config");
}

TEST(Program, RefusedRequestIsAnsweredBeforeItsBodyArrives) {
    RunningProgram program;
    // Announces a large body and never sends it: the answer must not wait for it.
    auto reply = sendRaw(program.port(), "POST /launch?k=wrong HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n",
                         std::chrono::seconds(5));
    EXPECT_EQ(reply.status, 403);
    // Public paths read no body either, so a stranger cannot make the service hold one.
    auto page = sendRaw(program.port(), "POST / HTTP/1.1\r\nContent-Length: 500000000\r\n\r\nab", std::chrono::seconds(5));
    EXPECT_EQ(page.status, 200);
}

// A program whose home holds a saved grid, with a speed test tool that does nothing.
class ProgramWithGrid : public ::testing::Test {
protected:
    // The grid and the tool are written first, and only then is the program started, which is why
    // it sits in an optional. The tools folder leads PATH, so its speedtest-cli is found before an
    // installed one, while the rest of PATH stays usable.
    ProgramWithGrid() {
        std::filesystem::create_directories(home.path() / ".pallimor");
        std::ofstream(grid) << kGrid;
        writeTool(tools.path(), "speedtest-cli", "exit 1");
        program.emplace(std::vector<std::string>{}, home.path(),
                        std::map<std::string, std::string>{{"PATH", tools.path().string() + ":" + std::getenv("PATH")}});
        k = "?k=" + program->accessCode();
    }
    // Reads the file afresh on each call, so it shows what is on disk now. A missing file reads as
    // an empty string.
    std::string savedGrid() const { return std::string(std::istreambuf_iterator<char>(std::ifstream(grid).rdbuf()), {}); }

    static constexpr const char* kGrid = R"(["/usr/share/applications/kept.desktop"])";
    // The order of these members matters: grid is built from home, and the program, declared after
    // both folders, is destroyed before them.
    TempFolder home, tools;
    std::filesystem::path grid = home.path() / ".pallimor" / "launcher.json";
    std::optional<RunningProgram> program;
    std::string k;
};

struct UnreadCase {
    const char* name;
    std::string head;  // request line and header lines; the body is never sent whole
    int status;
    std::string body;
};

// Each answer comes from the head alone: the body it announces never arrives, so a
// server that waited for it would not answer within sendRaw's time.
void expectAnsweredUnread(uint16_t port, const std::vector<UnreadCase>& cases) {
    for (const auto& c : cases) {
        // Adds the form type, the blank line that ends the head, and the six bytes "paths=" as the
        // start of a body.
        auto reply = sendRaw(port, c.head + "Content-Type: application/x-www-form-urlencoded\r\n\r\npaths=", std::chrono::seconds(5));
        EXPECT_EQ(reply.status, c.status) << c.name << "\n" << reply.raw;
        EXPECT_EQ(reply.body, c.body) << c.name;
    }
}

TEST_F(ProgramWithGrid, BodyIsReadOnlyForARouteThatTakesOneAndUpToItsLimit) {
    const std::string post = "POST ", version = " HTTP/1.1\r\n";
    // The lengths sit one past each limit: 1048577 is 1 MiB + 1 and 16385 is 16 KiB + 1. The last,
    // 18446744073709551615, is the largest 64-bit number, so it still parses and is too large
    // (413) rather than malformed (400).
    expectAnsweredUnread(program->port(), {
        {"unknown path, 256 MiB", post + "/nothing-here" + k + version + "Content-Length: 268435456\r\n", 404, "not found"},
        {"stranger, unknown path", post + "/nothing-here" + version + "Content-Length: 268435456\r\n", 403, "bad token"},
        {"route without a body", post + "/speedtest" + k + version + "Content-Length: 100000000\r\n", 200, "ok"},
        {"grid over 1 MiB", post + "/launcher" + k + version + "Content-Length: 1048577\r\n", 413, "too large"},
        {"launch form over 16 KiB", post + "/launch" + k + version + "Content-Length: 16385\r\n", 413, "too large"},
        {"over every limit", post + "/launcher" + k + version + "Content-Length: 18446744073709551615\r\n", 413, "too large"},
    });
    EXPECT_EQ(savedGrid(), kGrid);
    // Within its limit, the grid's body is read and saved as before.
    auto saved = httpPost(program->port(), "/launcher" + k, "paths=" + std::string((1 << 20) - 6, '\n'));
    // "paths=" is 6 bytes and the line feeds fill the remaining 1048570, so this body is exactly 1
    // MiB, the largest accepted. Line feeds alone name no path, hence zero saved.
    EXPECT_EQ(saved.body, R"({"saved":0})");
    EXPECT_NE(savedGrid(), kGrid);
}

TEST_F(ProgramWithGrid, RequestThatCannotBeFramedRunsNoRoute) {
    // Carries the right code and a real route, so a refusal can only come from the headers under
    // test.
    auto launcher = [&](const std::string& headers) { return "POST /launcher" + k + " HTTP/1.1\r\n" + headers; };
    // A length must be digits alone, given once, and fit its number: 99999999999999999999 is
    // beyond 64 bits, so it gets 400. A Transfer-Encoding gets 501 even beside a valid
    // Content-Length, whichever comes first.
    expectAnsweredUnread(program->port(), {
        {"negative", launcher("Content-Length: -5\r\n"), 400, "bad request"},
        {"hex", launcher("Content-Length: 0x10\r\n"), 400, "bad request"},
        {"trailing letter", launcher("Content-Length: 3x\r\n"), 400, "bad request"},
        {"plus", launcher("Content-Length: +6\r\n"), 400, "bad request"},
        {"overflowing", launcher("Content-Length: 99999999999999999999\r\n"), 400, "bad request"},
        {"two lengths", launcher("Content-Length: 6\r\nContent-Length: 7\r\n"), 400, "bad request"},
        {"length list", launcher("Content-Length: 6, 7\r\n"), 400, "bad request"},
        {"space before colon", launcher("Content-Length : 6\r\n"), 400, "bad request"},
        // Framing is judged before the code: the answer depends on the bytes alone.
        {"stranger, negative", "POST /launcher HTTP/1.1\r\nContent-Length: -5\r\n", 400, "bad request"},
        {"chunked", launcher("Transfer-Encoding: chunked\r\n"), 501, "not implemented"},
        {"chunked with a length", launcher("Content-Length: 6\r\nTransfer-Encoding: chunked\r\n"), 501, "not implemented"},
        {"gzip", launcher("Transfer-Encoding: gzip\r\nContent-Length: 6\r\n"), 501, "not implemented"},
    });
    // The status alone would not show whether the route ran. "paths=" is just 6 bytes, so a server
    // that accepted one of the lengths of 6 would have a complete form and could overwrite the
    // grid.
    EXPECT_EQ(savedGrid(), kGrid);
}

TEST(Program, MissingPageFolderStopsStartUpNamingWhereItLooked) {
    TempFolder home;
    auto lone = home.path() / "bin" / "pallimor";
    std::filesystem::create_directories(lone.parent_path());
    // Only the binary is copied, so no web folder lies beside it.
    std::filesystem::copy_file(PALLIMOR_BINARY, lone);
    std::filesystem::permissions(lone, std::filesystem::perms::owner_all);
    // A free port keeps a port conflict from being the reason for the same exit status 1.
    auto result = runProgram({"--port", std::to_string(freePort())}, home.path(), std::chrono::seconds(20), lone);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("Cannot find the phone page"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find((lone.parent_path() / "web").string()), std::string::npos) << result.output;
}

TEST(Program, CtrlCExitsAtOnceWithStatusZero) {
    RunningProgram program;
    EXPECT_EQ(program.interrupt(), 0);
}

TEST(Program, CtrlCEndsInTimeEvenWhileAToolHangs) {
    TempFolder tools;
    auto started = tools.path() / "started";
    // The marker file shows that the tool has begun. With exec, sleep takes the shell's place, so
    // the hanging process is the one that was started.
    writeTool(tools.path(), "speedtest-cli", "touch " + shellQuoted(started.string()) + "\nexec sleep 60");
    RunningProgram program({}, {}, {{"PATH", tools.path().string() + ":" + std::getenv("PATH")}});
    ASSERT_EQ(httpPost(program.port(), "/speedtest?k=" + program.accessCode(), "").status, 200);
    // The 200 does not prove that the tool is running yet. Without this wait the interrupt could
    // arrive before there is anything hanging.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }));
    EXPECT_EQ(program.interrupt(), 0);  // within the helper's five seconds
}

TEST(Program, PortInUseIsReportedWithStatusOne) {
    RunningProgram first;
    TempFolder home;
    // The first program stays alive to the end of the test and holds the port. The second has a
    // home of its own, so the port is all they compete for.
    auto result = runProgram({"--port", std::to_string(first.port())}, home.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("Cannot listen on " + std::to_string(first.port()) + ": Address already in use"),
              std::string::npos)
        << result.output;
}

}  // namespace
}  // namespace pallimor::test
