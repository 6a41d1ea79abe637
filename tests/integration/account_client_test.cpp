// The account service's client against a stand-in service over real HTTPS: what goes out
// (body, headers, base address) and how each kind of answer comes back.

#include "account_service.h"
#include "eventually.h"
#include "running_program.h"

#include "features/account/service_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

namespace pallimor {
namespace {

using nlohmann::json;
using test::FakeAccountService;
using test::TempFolder;

struct ClientTest : ::testing::Test {
    ServiceClient client(const std::string& base = {}) {
        return ServiceClient({base.empty() ? service.base() : base, service.authority()}, session,
                             [this](const std::string& line) { lines.push_back(line); });
    }
    // Each entry maps a method and path to a status and a body. The logout path appears twice, 401
    // at the root and 200 under /base/path, so the result alone tells which address a call
    // reached.
    FakeAccountService service{{
        {"POST /auth/token", {200, R"({"token":"t0k","email":"a@example.com","extra":1})"}},
        {"POST /v1/macs", {500, R"({"error":"Too many computers on this account"})"}},
        {"PUT /v1/macs/m1/ip", {500, "<html><body>Internal Server Error</body></html>"}},
        {"GET /v1/macs/m1/certificate", {200, R"({"status":"pending","certificate":null})"}},
        {"POST /v1/macs/m1/certificate", {200, R"({"certificate":"x"})"}},
        {"POST /auth/logout", {401, R"({"error":"expired"})"}},
        {"POST /base/path/auth/logout", {200, "{}"}},
    }};
    TempFolder home;
    // Built from home's path, so it must stay declared after home: members are initialised in
    // declaration order.
    SessionFile session{home.path() / ".pallimor" / "session"};
    std::vector<std::string> lines;
};

TEST_F(ClientTest, AnswersBecomeRecordsOrTheRightError) {
    auto c = client();
    // The quote inside the verifier makes the body depend on proper JSON escaping, and the unknown
    // "extra" in the answer must not spoil the record.
    auto token = c.api<TokenResponse>("POST", "auth/token", JSONFields{{"code", "c0de"}, {"verifier", "v\"1"}}, false);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(token->token, "t0k");
    EXPECT_EQ(token->email, "a@example.com");

    auto refused = c.api<MacResponse>("POST", "v1/macs", JSONFields{{"name", "Desk"}}, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Too many computers on this account");
    EXPECT_EQ(refused.error().code, make_error_code(APIError::server));

    // The body is HTML and has no "error" to quote, so the message falls back to the status.
    auto html = c.api<IPResponse>("PUT", "v1/macs/m1/ip", JSONFields{{"ip", "192.168.1.20"}}, true);
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error().message, "HTTP 500");

    // A null certificate and an absent error both have to come back as empty optionals, not as
    // decoding failures.
    auto pending = c.api<CertOrder>("GET", "v1/macs/m1/certificate", std::nullopt, true);
    ASSERT_TRUE(pending) << pending.error().message;
    EXPECT_EQ(pending->status, "pending");
    EXPECT_FALSE(pending->certificate);
    EXPECT_FALSE(pending->error);

    // The answer is a 200 holding valid JSON, but without "status" it is no certificate order:
    // success of the HTTP call is not enough.
    auto noStatus = c.api<CertOrder>("POST", "v1/macs/m1/certificate", JSONFields{{"csr", "x"}}, true);
    ASSERT_FALSE(noStatus);
    EXPECT_EQ(noStatus.error().code, make_error_code(APIError::decoding));

    // A 401 gets its own message; the body's "expired" is not passed on, unlike the text of the
    // 500 above.
    auto expired = c.call("POST", "auth/logout", std::nullopt, true);
    ASSERT_FALSE(expired);
    EXPECT_TRUE(isUnauthorized(expired.error()));
    EXPECT_EQ(expired.error().message, "Sign in required");
}

// A faulty or hostile service cannot make the program hold its answer whole, nor parse one
// nested deeper than any record is.
TEST_F(ClientTest, AnAnswerTooLargeOrNestedTooDeepFailsReadably) {
    // The brackets balance, so this is valid JSON of about 200,000 bytes, well under 1 MiB. Only
    // the depth limit can refuse it.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // The wrapper adds 33 bytes to the padding: 1,000,000 gives 1,000,033, under the bound of
    // 1,048,576, while 2 << 20 gives over 2 MiB.
    auto padded = [](size_t size) { return R"({"status":"pending","padding":")" + std::string(size, 'x') + "\"}"; };
    // Four answers for one address, handed out one per request, so the calls to get() below must
    // keep this order.
    service.setScript({{"GET /v1/macs/m1/certificate",
                        {{200, R"({"status":"pending","extra":)" + deep + "}"},
                         {500, R"({"error":"Overloaded","extra":)" + deep + "}"},
                         {200, padded(2 << 20)},
                         {200, padded(1'000'000)}}}});
    auto c = client();
    auto get = [&] { return c.api<CertOrder>("GET", "v1/macs/m1/certificate", std::nullopt, true); };

    auto tooDeep = get();
    ASSERT_FALSE(tooDeep);
    EXPECT_EQ(tooDeep.error().code, make_error_code(APIError::decoding));
    EXPECT_EQ(tooDeep.error().message, "The service's answer could not be read: nested more than 64 levels deep");
    auto deepError = get();
    ASSERT_FALSE(deepError);
    EXPECT_EQ(deepError.error().message, "HTTP 500");  // its "error" is not read either

    // The size limit ends the call while the answer is being fetched, hence a transport error
    // where excessive depth is a decoding error.
    auto tooLarge = get();
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().code, make_error_code(APIError::transport));
    EXPECT_EQ(tooLarge.error().message, "The service's answer is larger than 1 MiB");
    auto fits = get();  // just under the bound
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_EQ(fits->status, "pending");
}

TEST_F(ClientTest, BodiesAreJSONAndTheTokenGoesOnlyWhereAskedFor) {
    session.save("s3cret");
    auto c = client();
    (void)c.api<TokenResponse>("POST", "auth/token", JSONFields{{"code", "c0de"}, {"verifier", "v\"1"}}, false);
    // Bytes that are not UTF-8 (a link's %FF, a computer's name) go as U+FFFD; the call is made.
    ASSERT_TRUE(c.apiRaw("POST", "auth/token", JSONFields{{"code", "a\xFF"}}, std::nullopt));
    (void)c.api<CertOrder>("GET", "v1/macs/m1/certificate", std::nullopt, true);
    (void)c.call("POST", "auth/logout", std::nullopt, true);

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The lone byte FF is replaced by EF BF BD, the UTF-8 form of U+FFFD.
    EXPECT_EQ(json::parse(requests[1]["body"].get<std::string>()), (json{{"code", "a\xEF\xBF\xBD"}}));
    // With the raw call taken out, index 0 is the token request and 1 and 2 are the two calls made
    // with auth, which the loop below relies on.
    requests.erase(requests.begin() + 1);
    EXPECT_EQ(requests[0]["path"], "/auth/token");
    EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()), (json{{"code", "c0de"}, {"verifier", "v\"1"}}));
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    // A token is saved at this point, so its absence here shows that the call's auth argument
    // decides, not merely whether a session exists.
    EXPECT_FALSE(requests[0]["headers"].contains("authorization"));
    for (size_t i : {1, 2}) {
        EXPECT_EQ(requests[i]["headers"]["authorization"], "Bearer s3cret") << i;
        EXPECT_FALSE(requests[i]["headers"].contains("content-type")) << i;  // no body, no type
        EXPECT_EQ(requests[i]["body"], "") << i;
    }

    // Signed out: asked with auth, the request goes without the header.
    session.remove();
    (void)c.call("POST", "auth/logout", std::nullopt, true);
    // The client was made while a token was saved, so this also shows that it notices a later
    // sign-out.
    EXPECT_FALSE(service.requests().back()["headers"].contains("authorization"));
}

TEST_F(ClientTest, TheBaseAddressSettingIsUsedOnlyWhenItIsAnHttpsURL) {
    // The trailing slash must not double when a path is joined on: ".../base/path/" and
    // "auth/start" meet with a single slash.
    auto withPath = client(service.base() + "/base/path/");
    EXPECT_EQ(withPath.url("auth/start"), service.base() + "/base/path/auth/start");
    EXPECT_TRUE(withPath.call("POST", "auth/logout", std::nullopt, false));
    EXPECT_EQ(service.requests().back()["path"], "/base/path/auth/logout");

    // In turn: a scheme without TLS, a scheme that is not for the web, no host, no scheme at all,
    // and a space in the host.
    for (const std::string bad : {"http://127.0.0.1:1", "file:///etc/passwd", "https://", "not a url", "https://a b"}) {
        lines.clear();
        EXPECT_EQ(client(bad).base(), ServiceClient::kDefaultBase) << bad;
        ASSERT_EQ(lines.size(), 1u) << bad;
        EXPECT_NE(lines[0].find("not an https URL"), std::string::npos) << lines[0];
    }
}

TEST_F(ClientTest, CancellingEndsACallInFlightAndRefusesTheNext) {
    // A listener that never says a word: the handshake would wait out the whole time-out.
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system pick a free one; getsockname reads it back after
    // the bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
    auto c = client("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    // Runs on its own thread so the test can cancel it. The future is declared after the client it
    // uses, and its destructor waits for the call, so the client outlives the call even if an
    // assertion returns early.
    auto call = std::async(std::launch::async, [&] { return c.apiRaw("GET", "x", std::nullopt, std::nullopt); });
    // In flight once its connection waits to be accepted.
    ASSERT_TRUE(test::eventually([&] {
        // A listening socket polls readable when a connection is queued. The kernel completes the
        // TCP connection without an accept, so the client is then left waiting for a TLS answer.
        pollfd waiting{silent, POLLIN, 0};
        return poll(&waiting, 1, 0) == 1;
    }));
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    const auto cancelled = std::chrono::steady_clock::now();
    c.cancel();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(2500));
    auto ended = call.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().code, make_error_code(APIError::transport));
    // Cancelling is lasting: the same client also fails calls begun afterwards.
    EXPECT_FALSE(c.call("POST", "auth/logout", std::nullopt, false));
    close(silent);
}

TEST_F(ClientTest, AServiceNotTrustedOrNotThereIsATransportError) {
    // Without the extra authority the test certificate is not trusted.
    ServiceClient untrusted({service.base(), {}}, session, [](const std::string&) {});
    auto answer = untrusted.apiRaw("GET", "v1/macs/m1/certificate", std::nullopt, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, make_error_code(APIError::transport));
    // The certificate is rejected during the handshake, before any request, and so any token,
    // could be sent.
    EXPECT_TRUE(service.requests().empty());

    // Here the authority is right and the port has no listener, so the failure is the
    // connection's.
    ServiceClient nobody({"https://127.0.0.1:" + std::to_string(test::freePort()), service.authority()}, session,
                         [](const std::string&) {});
    EXPECT_FALSE(nobody.apiRaw("GET", "x", std::nullopt, std::nullopt));
}

// The extra authority is read only when it is a regular file: a FIFO in its place (or a
// folder) would otherwise hold the call until a writer came. Such a file trusts nothing.
TEST_F(ClientTest, AnExtraAuthorityThatIsNotARegularFileTrustsNothingAndHoldsNothing) {
    const auto fifo = home.path() / "authority.pem";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& authority : {fifo, home.path()}) {
        SCOPED_TRACE(authority.string());
        ServiceClient client({service.base(), authority}, session, [](const std::string&) {});
        // Run aside so that a call stuck on opening the file shows up as a failed expectation
        // instead of hanging the test.
        auto call = std::async(std::launch::async, [&] { return client.apiRaw("GET", "v1/macs/m1/certificate", std::nullopt, std::nullopt); });
        const bool ended = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // A reader blocked on opening a FIFO wakes once a writer opens it, and closing at once
        // gives it end of file. Without this, get() below would wait forever.
        if (!ended) close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the held call go
        EXPECT_TRUE(ended) << "the call waited on the authority file";
        auto answer = call.get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, make_error_code(APIError::transport));
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST(SessionFile, TheSessionFileIsReadTrimmedOnceAndWrittenOwnerOnly) {
    TempFolder home;
    const auto file = home.path() / ".pallimor" / "session";
    // File content and the token expected from it: blank, empty or non-UTF-8 content counts as no
    // token.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"tok\n", "tok"}, {"  \n\t", std::nullopt}, {"", std::nullopt}, {"\xff\xfe", std::nullopt}};
    for (const auto& [content, token] : cases) {
        ASSERT_FALSE(writeFileAtomically(file, content));
        // A new object for each case, because one that has read the file keeps its first answer.
        SessionFile keychain(file);
        EXPECT_EQ(keychain.read(), token);
    }
    SessionFile keychain(file);
    keychain.save("abc");
    EXPECT_EQ(readFile(file), "abc");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
    // Changes the file behind the object's back; the saved token must still be the one given.
    ASSERT_FALSE(writeFileAtomically(file, "changed"));
    EXPECT_EQ(keychain.read(), "abc");  // read once per process
    keychain.remove();
    EXPECT_FALSE(std::filesystem::exists(file));
    // Removing clears the remembered token as well as the file; otherwise "abc" would still come
    // back here.
    EXPECT_EQ(keychain.read(), std::nullopt);
}

}  // namespace
}  // namespace pallimor
