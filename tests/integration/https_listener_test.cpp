// The HTTPS listener on real sockets, with real certificates from the local CA. The test
// thread plays the main thread: it runs the main-thread work one item at a time, so each
// step (a pause, a retry) is awaited as an event.
#include "features/secure_link/https_listener.h"

#include "core/io_pool.h"
#include "http/routes.h"
#include "features/secure_link/local_tls.h"

#include "eventually.h"
#include "running_program.h"
#include "tls_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pallimor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SteppedMainThread final : public MainThread {
public:
    void post(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        }
        wake_.notify_one();
    }
    // Runs the next posted item; false when none came within `wait`.
    bool runNext(std::chrono::milliseconds wait = 10s) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, wait, [&] { return !work_.empty(); })) return false;
            next = std::move(work_.front());
            work_.pop_front();
        }
        next();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
};

// Two server identities for different addresses, signed by one CA; made once.
struct Identities {
    TempFolder folder;
    TLSIdentity first, second;
    fs::path ca;
    Identities() {
        LocalTLS tls(folder.path(), LocalTLS::kDefaultPassword, "/usr/bin/openssl", [](const std::string&) {});
        first = tls.identity("192.0.2.7").value();
        second = tls.identity("198.51.100.4").value();
        ca = folder.path() / "ca.pem";
    }
};

class HTTPSListenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { identities_ = new Identities; }
    static void TearDownTestSuite() { delete identities_; }

    HTTPSListenerTest() {
        routes_->addPublic("/hello", [](const HTTPRequest&, const std::shared_ptr<HTTPConnection>& connection) {
            connection->respond(200, "hello over TLS");
        });
    }

    std::shared_ptr<HTTPSListener> starter(HTTPSTimings timings) {
        return std::make_shared<HTTPSListener>(NetworkContext{pool_.context(), queue_}, port_, main_, routes_,
                                              [this](const std::string& line) {
                                                  std::lock_guard lock(linesMutex_);
                                                  lines_.push_back(line);
                                              },
                                              timings);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(linesMutex_);
        return lines_;
    }
    TLSReply hello() { return httpsGet(port_, "/hello", identities_->ca); }

    static Identities* identities_;
    SteppedMainThread main_;
    SerialQueue queue_{"http"};
    IoPool pool_{"net", 1};
    uint16_t port_ = freePort();
    std::shared_ptr<RouteTable> routes_ = std::make_shared<RouteTable>("code");
    std::mutex linesMutex_;
    std::vector<std::string> lines_;
};

Identities* HTTPSListenerTest::identities_ = nullptr;

const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F  ";

// Holds a port the way another program would.
struct PortHolder {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    explicit PortHolder(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        int reuse = 1;  // as the listener binds: a closing connection of a moment ago does not count
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0)
            throw std::runtime_error("cannot hold the port");
    }
    ~PortHolder() { release(); }
    void release() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

TEST_F(HTTPSListenerTest, ServesTheRoutesOverTLSAndSwitchesToANewerIdentity) {
    auto https = starter({});
    https->start(identities_->first);
    ASSERT_TRUE(https->listening());  // a first start needs no pause
    auto first = hello();
    ASSERT_TRUE(first.verified);
    EXPECT_EQ(first.protocol, "TLSv1.3");
    EXPECT_EQ(first.commonName, "192.0.2.7");
    EXPECT_EQ(first.http.status, 200);
    EXPECT_EQ(first.http.body, "hello over TLS");

    auto started = std::chrono::steady_clock::now();
    https->start(identities_->second);
    EXPECT_FALSE(https->listening());  // the old listener is gone; the new one comes after the pause
    ASSERT_TRUE(main_.runNext());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
    ASSERT_TRUE(https->listening());
    auto second = hello();
    EXPECT_TRUE(second.verified);
    EXPECT_EQ(second.commonName, "198.51.100.4");
    EXPECT_EQ(second.http.body, "hello over TLS");
    EXPECT_TRUE(lines().empty());
}

TEST_F(HTTPSListenerTest, PortHeldElsewhereGivesElevenAttemptsThenSilence) {
    PortHolder holder(port_);
    auto https = starter({.pause = 1ms, .retryDelay = 5ms, .lastAttempt = 10});
    https->start(identities_->first);
    while (lines().size() < 11 && main_.runNext()) {}
    // Then silence: a twelfth attempt would come 5 ms later; this waits sixty times that.
    while (main_.runNext(300ms)) {}
    auto printed = lines();
    ASSERT_EQ(printed.size(), 11u);
    for (size_t i = 0; i < printed.size(); ++i)
        EXPECT_EQ(printed[i], kWarning + "HTTPS listener failed (attempt " + std::to_string(i + 1) + "): Address already in use");
    EXPECT_FALSE(https->listening());

    // Only a start from elsewhere tries again.
    holder.release();
    https->start(identities_->second);
    EXPECT_EQ(hello().commonName, "198.51.100.4");
}

TEST_F(HTTPSListenerTest, RetriesForAnOlderIdentityAreDropped) {
    PortHolder holder(port_);
    auto https = starter({.pause = 1ms, .retryDelay = 200ms, .lastAttempt = 10});
    https->start(identities_->first);
    ASSERT_EQ(lines().size(), 1u);  // attempt 1 failed; a retry with the first identity is pending
    holder.release();
    https->start(identities_->second);
    ASSERT_TRUE(https->listening());
    ASSERT_TRUE(main_.runNext());  // the first identity's retry arrives, and does nothing
    EXPECT_EQ(hello().commonName, "198.51.100.4");
    EXPECT_EQ(lines().size(), 1u);
    EXPECT_FALSE(main_.runNext(300ms));
}

TEST_F(HTTPSListenerTest, AnIdentityTheLibraryRefusesIsReportedWithoutRetry) {
    TLSIdentity mismatched = identities_->first;
    mismatched.key = identities_->second.key;
    auto https = starter({.pause = 1ms, .retryDelay = 1ms, .lastAttempt = 10});
    https->start(mismatched);
    EXPECT_FALSE(https->listening());
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_TRUE(lines()[0].starts_with(kWarning + "HTTPS failed to start: ")) << lines()[0];
    EXPECT_FALSE(main_.runNext(100ms));
}

TEST_F(HTTPSListenerTest, StopClosesTheListenerAndDropsPendingRetries) {
    auto https = starter({.pause = 1ms, .retryDelay = 50ms, .lastAttempt = 10});
    https->start(identities_->first);
    ASSERT_EQ(hello().commonName, "192.0.2.7");
    https->stop();
    EXPECT_FALSE(https->listening());
    EXPECT_TRUE(eventually([&] {
        int fd = connectToLoopback(port_);
        if (fd < 0) return true;
        close(fd);
        return false;
    })) << "the listener still accepts";

    PortHolder holder(port_);
    https->start(identities_->second);  // fails once; a retry is pending
    ASSERT_EQ(lines().size(), 1u);
    https->stop();
    holder.release();
    while (main_.runNext(200ms)) {}  // the retry's step arrives and does nothing
    EXPECT_FALSE(https->listening());
    EXPECT_EQ(lines().size(), 1u);
}

}  // namespace
}  // namespace pallimor::test
