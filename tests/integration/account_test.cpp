// The account against a stand-in service over real HTTPS, with real certificate files: the
// browser sign-in, the background pass (registration, address, certificate order) and
// what the panel is told along the way.

#include "account_service.h"
#include "eventually.h"
#include "running_program.h"

#include "core/service_threads.h"

#include "features/account/account.h"
#include "features/account/sign_in_link.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

namespace pallimor {
namespace {

using namespace std::chrono_literals;
using namespace account_text;
using nlohmann::json;
using test::eventually;
using test::FakeAccountService;
using test::TempFolder;

// The stand-in's usual answers: registration, address, an order issued at once.
json happyService() {
    // Each key has the form requests() builds, method and path as sent, so the id "m/1" shows up
    // as m%2F1. nlohmann::json turns a list of pairs that start with a string into an object,
    // while {200, "..."} starts with a number and stays an array. The value is one status and
    // body, or, for the certificate GET, a list of them answered in turn: pending, pending,
    // issued.
    return {
        {"POST /auth/token", {200, R"({"token":"t0k","email":"a@example.com"})"}},
        {"POST /v1/macs", {200, R"({"id":"m/1","hostname":"desk.example.net"})"}},
        {"PUT /v1/macs/m%2F1/ip", {200, R"({"hostname":"desk.example.net","ip":"192.168.1.20"})"}},
        {"POST /v1/macs/m%2F1/certificate", {200, R"({"status":"pending"})"}},
        {"GET /v1/macs/m%2F1/certificate",
         {{200, R"({"status":"pending"})"}, {200, R"({"status":"pending"})"}, {200, R"({"status":"issued","certificate":"@CHAIN@"})"}}},
        {"POST /auth/logout", {200, "{}"}},
    };
}

// The account runs here with a real settings file, session file and certificate store in a
// temporary home, while the main loop turns on a thread of its own. Tests therefore call settle()
// before they look at results. Calling start() again plays a restart: the account object is new,
// but the files, the service and the recorded lists carry over.
class AccountTest : public ::testing::Test {
protected:
    // run() keeps the calling thread busy until quit(), so it needs a separate thread. The thread
    // starts in the constructor body, when the loop and the other members already exist.
    AccountTest() {
        loopThread = std::thread([this] { loop.run(); });
    }
    ~AccountTest() override {
        // The account goes first, while the loop still runs, because retire() waits for a task
        // posted to that loop. After quit() that wait might not end. The join comes last, since
        // destroying a std::thread that is still joinable terminates the program.
        retire();
        loop.quit(0);
        loopThread.join();
    }

    // A fresh account over the same files and settings, as at the next start.
    Account& start(AccountTiming timing = {.syncEvery = 1h, .pollEvery = 20ms, .mostPolls = 72}) {
        // The previous account must be gone before the next one opens the same files. On the first
        // call there is none and retire() returns at once.
        retire();
        // The address and the clock are passed as functions that read `ip` and `ahead` when
        // called, so a test can change either between passes without building a new account. The
        // link opener just records the URL, and no browser starts.
        account = std::make_unique<Account>(AccountDependencies{
            settings, session, client, store, loop, threads.workers(), [this] { return ip; }, [] { return "Desk"; },
            [this](const std::string& url) { opened.push_back(url); }, timing, [this] { return now(); }});
        // Both callbacks are set before start(), so that the first notification is not missed. The
        // whole state is stored at each change, which lets a test check the sequence of messages
        // and not just the last one.
        account->setOnChange([this] {
            std::lock_guard lock(mutex);
            seen.push_back(account->state());
        });
        account->setOnCertificate([this](const TLSIdentity&) { ++certificates; });
        account->start();
        return *account;
    }
    // Ends the account and lets the main loop finish anything it was telling.
    void retire() {
        if (!account) return;
        // The order matters: stop() ends the work, drain() lets notifications already posted run,
        // and then the object goes. The change callback reads `account`, so one that ran after
        // reset() would go through a null pointer.
        account->stop();
        drain();
        account.reset();
    }
    // Posts a marker task and waits until it has run. This relies on the loop taking tasks in the
    // order they were posted: once the marker is through, so is what was posted before it. Calling
    // it from the loop's own thread would wait for itself.
    void drain() {
        std::promise<void> drained;
        loop.post([&] { drained.set_value(); });
        drained.get_future().wait();
    }
    // The account and the certificate store share this clock. Raising `ahead` makes a stored
    // certificate older for both of them without touching its file.
    std::chrono::system_clock::time_point now() const { return std::chrono::system_clock::now() + ahead; }

    // Waits until the pass has ended and its notifications have arrived.
    void settle() {
        // The pass must end before the drain, because its last notifications may be posted just as
        // it ends. A timeout is recorded as a failure but does not stop the test.
        EXPECT_TRUE(eventually([this] { return !account->syncing(); })) << "the pass did not end";
        drain();
    }
    // Copies the texts under the lock, so a test can walk through the result while further
    // notifications come in.
    std::vector<std::string> messages() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& s : seen) out.push_back(s.message);
        return out;
    }
    // Reduces the recorded requests to "METHOD path", the form of the script's keys. The list
    // covers the whole test, including what earlier accounts in it sent.
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const auto& r : service.requests()) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
        return out;
    }
    // Leaves behind what a finished sign-in would, the e-mail in the settings and the token in the
    // session file, with no browser step. Call it before start(). No macId is stored, so the first
    // pass has to register.
    void signedIn() {
        ASSERT_FALSE(settings.setString("accountEmail", "a@example.com"));
        session.save("t0k");
    }

    // Members are built from here downwards and destroyed in reverse, and the order carries
    // dependencies: the client needs the service's base address and the session, the files need
    // the home folder, and the store needs `tls`.
    FakeAccountService service{happyService()};
    TempFolder home;
    Settings settings{home.path() / "settings.json", [](const std::string&) {}};
    SessionFile session{home.path() / ".pallimor" / "session"};
    ServiceClient client{{service.base(), service.authority()}, session, [](const std::string&) {}};
    LocalTLS tls{home.path() / ".pallimor" / "tls", "unused", "/usr/bin/openssl", [](const std::string&) {}};
    AccountCertificates store{tls, AccountCertificates::kDefaultPassword, [this] { return now(); }};
    PlainMainLoop loop;
    ServiceThreads threads;
    std::thread loopThread;
    std::unique_ptr<Account> account;
    std::string ip = "192.168.1.20";
    std::chrono::hours ahead{0};
    std::vector<std::string> opened;
    std::mutex mutex;
    std::vector<AccountState> seen;
    // Atomic because the callback raises it without taking the mutex while the test reads it.
    std::atomic<int> certificates = 0;
};

TEST_F(AccountTest, SigningInThroughTheBrowserThenTheFirstPassMakesTheLinkReady) {
    Account& a = start();
    EXPECT_EQ(a.state(), (AccountState{std::nullopt, std::nullopt, false, kNotSignedIn}));
    EXPECT_TRUE(requests().empty());  // no session: no pass

    a.signIn();
    settle();
    ASSERT_EQ(opened.size(), 1u);
    std::smatch m;
    // The first group is the challenge, the second the state. A SHA-256 digest has 256 bits and
    // base64url carries 6 per character, so the challenge takes 43 characters without padding.
    ASSERT_TRUE(std::regex_match(opened[0], m, std::regex(service.base() + "/auth/start\\?challenge=([A-Za-z0-9_-]{43})&state=([A-Za-z0-9_-]{22})")))
        << opened[0];
    // Copied at once, because the match holds iterators into opened[0] and not text of its own.
    const std::string challenge = m[1], state = m[2];

    // A link from another sign-in changes nothing but the message; the right one still works.
    a.handle("quorveldeck://auth?code=c0de&state=other");
    // Waiting here puts the foreign link's message on record before the right link arrives, which
    // the check of told[1] depends on. The refused link sends nothing: the request list below has
    // a single POST /auth/token.
    settle();
    EXPECT_EQ(a.state().message, kForeignLink);
    // The state appears twice, and the first one counts. If the later "other" won, this link would
    // be refused like the one before.
    a.handle("quorveldeck://auth?code=c0de&state=" + state + "&state=other");
    settle();
    // One settle() may come back before the pass that follows the exchange has begun, so it is
    // repeated until the ready message shows.
    EXPECT_TRUE(eventually([&] {
        settle();
        return a.state().message == kReady;
    }));

    EXPECT_EQ(a.state(), (AccountState{"a@example.com", "desk.example.net", true, kReady}));
    EXPECT_EQ(session.read(), "t0k");
    EXPECT_EQ(settings.find("macId"), "m/1");
    EXPECT_EQ(certificates, 1);
    // The complete conversation in order. The id from the registration answer is used in the later
    // paths, and polling stops at the third GET, the first one that says "issued".
    EXPECT_EQ(requests(), (std::vector<std::string>{"POST /auth/token", "POST /v1/macs", "PUT /v1/macs/m%2F1/ip",
                                                    "POST /v1/macs/m%2F1/certificate", "GET /v1/macs/m%2F1/certificate",
                                                    "GET /v1/macs/m%2F1/certificate", "GET /v1/macs/m%2F1/certificate"}));
    // The exchange proves the sign-in with the verifier behind the challenge, and no token.
    const json exchange = service.requests().front();
    EXPECT_FALSE(exchange["headers"].contains("authorization"));
    const json sent = json::parse(exchange["body"].get<std::string>());
    EXPECT_EQ(sent["code"], "c0de");
    EXPECT_EQ(challengeFor(sent["verifier"].get<std::string>()), challenge);
    auto told = messages();
    // Eight is the least the checks below need: three sign-in messages, the ordering message,
    // three progress lines and the ready message. The assertion also keeps the fixed indexes
    // within the list.
    ASSERT_GE(told.size(), 8u);
    EXPECT_EQ(told[0], kFinishInBrowser);
    EXPECT_EQ(told[1], kForeignLink);
    EXPECT_EQ(told[2], kSignedIn);
    // Searched for instead of indexed, since other messages may stand between "signed in" and the
    // order.
    auto ordering = std::find(told.begin(), told.end(), std::string(kOrdering));
    ASSERT_NE(ordering, told.end());
    // One progress line for each of the three polls. They are 20 ms apart, so the elapsed time
    // still has a single digit of seconds and 0:0\d matches.
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(std::regex_match(*(ordering + i), std::regex("Getting a certificate for this Mac… 0:0\\d \\(usually 1–3 min\\)")))
            << *(ordering + i);
    EXPECT_EQ(told.back(), kReady);

    // The next start finds the link ready before any pass.
    start();
    EXPECT_EQ(account->state(), (AccountState{"a@example.com", "desk.example.net", true, kReady}));
}

TEST_F(AccountTest, AFailedExchangeSaysWhyAndStoresNothing) {
    struct Case {
        json answer;
        std::string message;
    };
    // A 401 gets a fixed text even though its body carries an error, while a 500 passes on the
    // service's own words. For a 200 that is not JSON just the common prefix is checked, because
    // what follows is not pinned here.
    const Case cases[] = {
        {{401, R"({"error":"expired"})"}, std::string(kSignInFailed) + "Sign in required"},
        {{500, R"({"error":"Code already used"})"}, std::string(kSignInFailed) + "Code already used"},
        {{200, "<html>maintenance</html>"}, std::string(kSignInFailed)},
    };
    for (const auto& c : cases) {
        auto script = happyService();
        script["POST /auth/token"] = c.answer;
        service.setScript(script);
        // A new account each round starts with the "not signed in" message. With the old one, the
        // failure text of the previous round would satisfy the wait below too early.
        Account& a = start();
        a.signIn();
        settle();
        std::smatch m;
        // `opened` grows from round to round, so the current sign-in is the last entry.
        ASSERT_TRUE(std::regex_search(opened.back(), m, std::regex("state=([A-Za-z0-9_-]{22})")));
        a.handle("quorveldeck://auth?code=c0de&state=" + std::string(m[1]));
        EXPECT_TRUE(eventually([&] { return a.state().message.starts_with(kSignInFailed); })) << a.state().message;
        settle();
        EXPECT_TRUE(a.state().message.starts_with(c.message)) << a.state().message;
        EXPECT_EQ(a.state().email, std::nullopt);
        EXPECT_EQ(session.read(), std::nullopt);
        EXPECT_EQ(requests().back(), "POST /auth/token");  // no pass without a session
    }
}

TEST_F(AccountTest, TheCertificateIsOrderedAgainOnlyWhenLessThanThirtyDaysAreLeft) {
    signedIn();
    // The certificate is issued for 60 days. Moving the clock by 29 days leaves 60 - 29 = 31 and
    // no order is sent; moving it by 31 leaves 29, which is under thirty, and a second order
    // follows.
    service.setScript([] { auto s = happyService(); s["@DAYS@"] = 60; return s; }());
    start();
    settle();
    ASSERT_EQ(account->state().message, kReady);
    const auto orders = [this] {
        // Kept in a variable because begin() and end() must belong to the same vector, and
        // requests() returns a new one on each call.
        auto sent = requests();
        return std::count(sent.begin(), sent.end(), "POST /v1/macs/m%2F1/certificate");
    };
    ASSERT_EQ(orders(), 1);

    ahead = std::chrono::hours(24 * 29);  // 31 days left
    // Counts requests of every kind and not just orders, so a needless repeat of the address
    // report would show as well.
    const size_t before = requests().size();
    account->sync();
    settle();
    EXPECT_EQ(account->state().message, kReady);
    EXPECT_EQ(requests().size(), before);  // nothing sent: same address, fresh enough certificate

    ahead = std::chrono::hours(24 * 31);  // 29 days left
    account->sync();
    settle();
    EXPECT_EQ(orders(), 2);
}

TEST_F(AccountTest, ARenewalIssuedForAnotherHostIsRefusedAndTheWorkingCertificateStays) {
    signedIn();
    service.setScript([] { auto s = happyService(); s["@DAYS@"] = 60; return s; }());
    start();
    settle();
    ASSERT_EQ(account->state().message, kReady);
    ASSERT_EQ(certificates, 1);
    const auto folder = tls.dir();
    // The bytes are taken before the renewal, to prove afterwards that the refused certificate did
    // not overwrite a file even in part.
    const auto pem = readFile(folder / "zevo.pem"), p12 = readFile(folder / "zevo.p12");

    service.setScript([] { auto s = happyService(); s["@HOST@"] = "other.example.net"; return s; }());
    ahead = std::chrono::hours(24 * 31);  // 29 days left: time to renew
    account->sync();
    settle();
    EXPECT_EQ(account->state().message,
              std::string(kUnreachable) + kCertificateFailed + "the issued certificate is not for desk.example.net");
    // The message reports the failed renewal, yet the link stays ready: the certificate in use
    // still has 29 days and fits the host.
    EXPECT_TRUE(account->state().secureReady);
    EXPECT_EQ(certificates, 1);  // the listener keeps what it serves
    // Compared inside EXPECT_TRUE so that a failure prints the short note and not the contents of
    // the files.
    EXPECT_TRUE(readFile(folder / "zevo.pem") == pem) << "zevo.pem was replaced";
    EXPECT_TRUE(readFile(folder / "zevo.p12") == p12) << "zevo.p12 was replaced";
    EXPECT_EQ(readFile(folder / "zevo.host"), "desk.example.net");
    EXPECT_TRUE(store.identity("desk.example.net"));  // and serves it after a restart
}

TEST_F(AccountTest, AnOrderThatFailsOrNeverEndsSaysWhyAndKeepsTheSession) {
    struct Case {
        json answer;
        std::string message;
    };
    // A failure without a reason reads "unknown". An order that stays pending runs out of polls,
    // and "issued" without a certificate counts as not finished, so it ends the same way. An error
    // page that is not JSON is reported by its status.
    const Case cases[] = {
        {{200, R"({"status":"failed"})"}, std::string(kUnreachable) + kCertificateFailed + "unknown"},
        {{200, R"({"status":"failed","error":"CAA forbids"})"}, std::string(kUnreachable) + kCertificateFailed + "CAA forbids"},
        {{200, R"({"status":"pending"})"}, std::string(kUnreachable) + kTooLong},
        {{200, R"({"status":"issued"})"}, std::string(kUnreachable) + kTooLong},
        {{503, "<html>down</html>"}, std::string(kUnreachable) + "HTTP 503"},
    };
    signedIn();
    for (const auto& c : cases) {
        auto script = happyService();
        script["GET /v1/macs/m%2F1/certificate"] = c.answer;
        service.setScript(script);
        // Two polls 10 ms apart keep the cases that run out of polls short. The script is set
        // first, because the pass may begin as soon as the account starts.
        start({.syncEvery = 1h, .pollEvery = 10ms, .mostPolls = 2});
        settle();
        EXPECT_EQ(account->state().message, c.message) << c.answer.dump();
        EXPECT_FALSE(account->state().secureReady);
        EXPECT_EQ(session.read(), "t0k");
    }
    // Checked once after the loop: in none of the rounds was a certificate handed to the listener.
    EXPECT_EQ(certificates, 0);
}

TEST_F(AccountTest, ASessionTheServiceNoLongerKnowsSignsOut) {
    signedIn();
    auto script = happyService();
    // The refusal comes at the address report, after registration has gone through, so it is an
    // ordinary request in mid-pass that ends the session and not the sign-in itself.
    script["PUT /v1/macs/m%2F1/ip"] = {401, R"({"error":"expired"})"};
    service.setScript(script);
    start();
    settle();
    EXPECT_EQ(account->state(), (AccountState{std::nullopt, std::nullopt, false, kSessionExpired}));
    EXPECT_FALSE(std::filesystem::exists(session.file()));
    EXPECT_EQ(settings.find("macId"), "m/1");  // the registration stays
}

TEST_F(AccountTest, NoAddressIsReportedWithoutOneAndSignOutTellsTheServiceOnlyWhenSignedIn) {
    start();
    // Signing out without a session must be harmless: the message stays and no logout is sent.
    account->signOut();
    settle();
    EXPECT_EQ(account->state().message, kNotSignedIn);
    EXPECT_TRUE(requests().empty());

    signedIn();
    // "localhost" stands for having no network address to report. The pass leaves out the PUT but
    // still orders the certificate and gets to ready.
    ip = "localhost";
    start();
    settle();
    auto sent = requests();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& r) { return r.starts_with("PUT"); }), 0);
    EXPECT_EQ(account->state().message, kReady);

    account->signOut();
    account->stop();  // waits for the logout request
    auto last = service.requests().back();
    EXPECT_EQ(last["path"], "/auth/logout");
    // The logout still carries the token although the account forgets the session; without it the
    // service could not tell whose session to end.
    EXPECT_EQ(last["headers"]["authorization"], "Bearer t0k");
    EXPECT_EQ(account->state(), (AccountState{std::nullopt, std::nullopt, false, kNotSignedIn}));
}

TEST_F(AccountTest, SigningInAsAnotherAccountStartsAFreshRegistration) {
    for (const auto& [email, keeps] : {std::pair("a@example.com", true), std::pair("b@example.com", false)}) {
        ASSERT_FALSE(settings.setString("accountEmail", "a@example.com"));
        ASSERT_FALSE(settings.setString("macId", "old"));
        ASSERT_FALSE(settings.setString("macHostname", "old.example.net"));
        auto script = happyService();
        script["POST /auth/token"] = {200, json{{"token", "t0k"}, {"email", email}}.dump()};
        // Makes the two outcomes end in different places. A kept "old" fails at this address
        // report, while a new registration gets the id "m/1", whose usual answers lead to ready.
        script["PUT /v1/macs/old/ip"] = {500, R"({"error":"stop here"})"};
        service.setScript(script);
        Account& a = start();
        a.signIn();
        // The state is the last parameter of the opened link and its alphabet has no "=", so the
        // text after the last "=" is exactly the state.
        std::string state = opened.back().substr(opened.back().rfind('=') + 1);
        a.handle("quorveldeck://auth?state=" + state + "&code=x");
        // The pass ends at the address report (keeping "old") or with the link ready (a new registration).
        auto ended = [&] { return a.state().message.starts_with(kUnreachable) || a.state().message == kReady; };
        EXPECT_TRUE(eventually(ended)) << a.state().message;
        settle();
        EXPECT_EQ(settings.find("macId"), keeps ? std::optional<std::string>("old") : std::optional<std::string>("m/1")) << email;
        EXPECT_EQ(settings.find("accountEmail"), email);
        // The settings are overwritten at the top of the loop but the session is not, so it is
        // removed here to let the next round begin signed out.
        session.remove();
    }
}

TEST(SignInLink, ProofsAndCallbackLinks) {
    auto proof = newSignInProof();
    EXPECT_TRUE(std::regex_match(proof.verifier, std::regex("[A-Za-z0-9_-]{43}")));
    EXPECT_TRUE(std::regex_match(proof.challenge, std::regex("[A-Za-z0-9_-]{43}")));
    EXPECT_TRUE(std::regex_match(proof.state, std::regex("[A-Za-z0-9_-]{22}")));
    // RFC 7636's example.
    EXPECT_EQ(challengeFor("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

    struct Case {
        std::string url;
        std::optional<CallbackLink> link;
    };
    // An empty optional means the parameter is absent, "" that it is there without a value:
    // "?state=&code" gives "" for both. Scheme and host ignore case and the host comes out in
    // lower case, the first of two equal names wins, and without "//" the host is empty though the
    // query is still read.
    const Case cases[] = {
        {"quorveldeck://signin", CallbackLink{"signin", {}, {}}},
        {"QuorvelDeck://AUTH?code=a%20b&state=s1&state=s2#x", CallbackLink{"auth", "a b", "s1"}},
        {"quorveldeck://auth/?state=&code", CallbackLink{"auth", "", ""}},
        {"quorveldeck:auth?code=x", CallbackLink{"", "x", {}}},
        // A "+" is the character itself, as in any URL; only %XX is decoded.
        {"quorveldeck://auth?code=a+b%2Bc&state=s", CallbackLink{"auth", "a+b+c", "s"}},
        // What follows "#" is no query.
        {"quorveldeck://auth#?code=x&state=y", CallbackLink{"auth", {}, {}}},
        {"https://auth?code=x&state=y", std::nullopt},
    };
    for (const auto& c : cases) {
        auto link = readCallbackLink(c.url);
        // Asserted before the fields are compared, since both sides are dereferenced below. For a
        // link that must be refused there is nothing more to compare.
        ASSERT_EQ(link.has_value(), c.link.has_value()) << c.url;
        if (!link) continue;
        EXPECT_EQ(link->host, c.link->host) << c.url;
        EXPECT_EQ(link->code, c.link->code) << c.url;
        EXPECT_EQ(link->state, c.link->state) << c.url;
    }
}

}  // namespace
}  // namespace pallimor
