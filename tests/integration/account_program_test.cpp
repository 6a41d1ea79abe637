// The real program with an account at a stand-in service: the background pass installs
// the account's certificate and HTTPS moves to it, a later start serves it at once, and
// on a desktop the sign-in links a second launch hands over reach the account.
#include "account_service.h"
#include "desktop_entries.h"
#include "running_program.h"
#include "tls_client.h"
#include "x_desktop.h"

#include "core/files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sys/stat.h>

namespace pallimor::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kHost = "desk.example.net";

json service() {
    return {
        {"POST /auth/token", {200, R"({"token":"t0k","email":"a@example.com"})"}},
        {"POST /v1/macs", {200, R"({"id":"m1","hostname":"desk.example.net"})"}},
        {"PUT /v1/macs/m1/ip", {200, R"({"hostname":"desk.example.net","ip":"127.0.0.1"})"}},
        {"POST /v1/macs/m1/certificate", {200, R"({"status":"pending"})"}},
        {"GET /v1/macs/m1/certificate", {200, R"({"status":"issued","certificate":"@CHAIN@"})"}},
    };
}

void writeSettings(const fs::path& home, const FakeAccountService& account, const json& more = json::object()) {
    json settings = {{"apiBase", account.base()}, {"apiCAFile", account.authority().string()}};
    settings.update(more);
    fs::create_directories(home / ".config" / "pallimor");
    std::ofstream(home / ".config" / "pallimor" / "settings.json") << settings.dump();
}

json readSettings(const fs::path& home) {
    return json::parse(readFile(home / ".config" / "pallimor" / "settings.json").value_or("{}"));
}

// Whether HTTPS on `port` offers a chain that the account's authority vouches for, for
// the account's host name, when asked for that name.
bool servesAccountCertificate(uint16_t port, const FakeAccountService& account) {
    auto result = runCommand({"sh", "-c",
                              "exec openssl s_client -connect \"127.0.0.1:$1\" -servername \"$2\" -verify_hostname \"$2\" "
                              "-CAfile \"$3\" -verify_return_error < /dev/null 2>&1",
                              "sh", std::to_string(port), kHost, account.authority().string()});
    return result.exitCode == 0 && result.output.find("Verify return code: 0 (ok)") != std::string::npos;
}

std::vector<std::string> requestLines(const FakeAccountService& account) {
    std::vector<std::string> lines;
    for (const auto& request : account.requests()) lines.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>());
    return lines;
}

TEST(AccountProgram, AStoredSessionGetsTheCertificateAndHTTPSMovesToIt) {
    FakeAccountService account(service());
    TempFolder home;
    writeSettings(home.path(), account, {{"accountEmail", "a@example.com"}});
    fs::create_directories(home.path() / ".pallimor");
    std::ofstream(home.path() / ".pallimor" / "session") << "t0k\n";
    chmod((home.path() / ".pallimor" / "session").c_str(), 0600);
    {
        RunningProgram program({}, home.path());
        const uint16_t secure = program.port() + 2;
        // Until the certificate is issued HTTPS serves the local identity.
        ASSERT_TRUE(eventually([&] { return servesAccountCertificate(secure, account); }, 30s)) << program.output();
        // The address is reported only where the machine has one.
        auto lines = requestLines(account);
        std::erase(lines, "PUT /v1/macs/m1/ip");
        EXPECT_EQ(lines, (std::vector<std::string>{"POST /v1/macs", "POST /v1/macs/m1/certificate",
                                                   "GET /v1/macs/m1/certificate"}));
        // The same API, under the account's name.
        auto reply = httpsGet(secure, "/info?k=" + program.accessCode(), account.authority(), kHost);
        EXPECT_TRUE(reply.verified);
        EXPECT_EQ(reply.http.status, 200);
        EXPECT_EQ(httpGet(program.port(), "/info?k=" + program.accessCode()).status, 200);
        EXPECT_EQ(readSettings(home.path()).value("macHostname", ""), kHost);
    }
    // The next start serves the installed certificate from the first moment, before any pass.
    account.setScript(json::object());  // every call now fails
    RunningProgram again({}, home.path());
    EXPECT_TRUE(servesAccountCertificate(again.port() + 2, account)) << again.output();
}

TEST(AccountProgram, WithoutAnAccountCertificateHTTPSKeepsTheLocalOne) {
    FakeAccountService account;  // answers nothing useful
    TempFolder home;
    writeSettings(home.path(), account);
    RunningProgram program({}, home.path());
    const fs::path tls = home.path() / ".pallimor" / "tls";
    EXPECT_TRUE(httpsGet(program.port() + 2, "/info?k=" + program.accessCode(), tls / "ca.pem").verified);
    EXPECT_FALSE(servesAccountCertificate(program.port() + 2, account));
    EXPECT_TRUE(account.requests().empty());  // nobody signed in: no pass
}

// A browser that only writes down what it was asked to open: the default application
// for web links in the test's own home. The environment points the desktop there.
std::map<std::string, std::string> fakeBrowser(const fs::path& home) {
    const fs::path script = writeScript(home / "bin" / "browser", "printf '%s\\n' \"$1\" >> \"" + (home / "opened").string() + "\"\n");
    writeDesktopEntry(home / ".local" / "share" / "applications", "test-browser.desktop", "Test browser",
                      "MimeType=x-scheme-handler/https;\n", script.string() + " %u");
    std::ofstream(home / ".config" / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n";
    return {{"XDG_DATA_HOME", (home / ".local" / "share").string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}};
}

// A web page's "signin" link and then the service's callback, each handed over by a later
// launch of the program, sign in; a callback for another sign-in is passed over.
void signInThroughLaterLaunches(std::map<std::string, std::string> environment) {
    FakeAccountService account(service());
    TempFolder home;
    writeSettings(home.path(), account, {{"shownWelcomeWindow", true}});
    environment.merge(fakeBrowser(home.path()));
    RunningProgram program({}, home.path(), environment);
    auto launch = [&](const std::string& link) {
        auto result = runProgram({"--port", std::to_string(program.port()), link}, home.path(), 20s, PALLIMOR_BINARY,
                                 environment);
        EXPECT_EQ(result.exitCode, 0) << result.output;
    };

    launch("quorveldeck://signin");
    std::string opened;
    ASSERT_TRUE(eventually([&] {
        opened = readFile(home.path() / "opened").value_or("");
        return !opened.empty();
    })) << program.output();
    std::smatch found;
    ASSERT_TRUE(std::regex_search(opened, found, std::regex(account.base() + "/auth/start\\?challenge=[A-Za-z0-9_-]{43}&state=([A-Za-z0-9_-]{22})")))
        << opened;
    const std::string state = found[1];

    launch("quorveldeck://auth?code=c0de&state=not-ours");
    launch("QUORVELDECK://auth?code=c0de&state=" + state);
    ASSERT_TRUE(eventually([&] { return servesAccountCertificate(program.port() + 2, account); }, 30s)) << program.output();
    EXPECT_EQ(readFile(home.path() / ".pallimor" / "session").value_or(""), "t0k");
    EXPECT_EQ(readSettings(home.path()).value("accountEmail", ""), "a@example.com");
    auto lines = requestLines(account);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "POST /auth/token");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "POST /auth/token"), 1);
}

TEST(AccountProgram, SignInLinksFromLaterLaunchesReachTheAccountThroughTheTray) {
    XDesktop desk;
    signInThroughLaterLaunches(desk.environment());
}

TEST(AccountProgram, SignInLinksFromLaterLaunchesReachTheAccountInAConsole) {
    signInThroughLaterLaunches({{"DISPLAY", ""}});
}

}  // namespace
}  // namespace pallimor::test
