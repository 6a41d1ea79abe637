// Connections against a real listener on loopback, with short limits so the timing
// rules show in milliseconds.
#include "core/io_pool.h"
#include "core/main_thread.h"
#include "core/serial_queue.h"
#include "http/server.h"
#include "eventually.h"
#include "running_program.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>

namespace pallimor {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Echoes the request back as "method path body-size"; refuses paths under /closed unread.
// /head takes no body, /small up to 10 bytes, any other path whatever the cap allows.
class EchoHandler final : public RequestHandler {
public:
    size_t bodyLimit(const HTTPRequest& head) const override {
        if (head.path.starts_with("/closed") || head.path == "/head") return 0;
        return head.path == "/small" ? 10 : SIZE_MAX;
    }
    void handle(HTTPRequest request, std::shared_ptr<HTTPConnection> connection) override {
        ++handled;
        connection->setOnClose([this] { closed.set_value(steady_clock::now()); });
        if (request.path.starts_with("/closed")) return connection->respond(403, "bad token");
        if (request.path == "/hold") return held.push_back(connection);  // answered by the test
        if (request.path == "/big") return connection->respond(200, "application/octet-stream", std::string(32 << 20, 'b'));
        connection->respond(200, request.method + " " + request.path + " " + std::to_string(request.body.size()));
    }
    std::atomic<int> handled{0};
    std::vector<std::shared_ptr<HTTPConnection>> held;
    std::promise<steady_clock::time_point> closed;  // when the one connection ended
};

// How long after `from` the server ended its connection, if it did within 3 s.
milliseconds closedAfter(EchoHandler& handler, steady_clock::time_point from) {
    auto closed = handler.closed.get_future();
    if (closed.wait_for(3s) != std::future_status::ready) return milliseconds::max();
    return duration_cast<milliseconds>(closed.get() - from);
}

class Client {
public:
    explicit Client(uint16_t port, uint32_t source = INADDR_LOOPBACK) : fd_(test::connectToLoopback(port, source)) {
        if (fd_ < 0) throw std::runtime_error("connect");
    }
    ~Client() { close(fd_); }
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void finishSending() { shutdown(fd_, SHUT_WR); }
    // Reads what arrives until the server closes or `wait` passes; reports which.
    bool readUntilClosed(std::string& into, milliseconds wait) { return readUntil(into, "", wait); }
    // Reads what arrives until `into` ends with `ending` (when given), the server closes or
    // `wait` passes; reports whether the server closed.
    bool readUntil(std::string& into, const std::string& ending, milliseconds wait) {
        auto until = steady_clock::now() + wait;
        for (;;) {
            if (!ending.empty() && into.ends_with(ending)) return false;
            auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buffer[65536];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
            into.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
};

class Connections : public ::testing::Test {
protected:
    void start(ConnectionLimits limits, HTTPServer::FailureHandler onFailure = nullptr, GateLimits gate = {}) {
        gate_ = ConnectionGate::make(gate);
        server_ = HTTPServer::listen(pool_.context(), 0, nullptr, queue_, mainLoop_, std::move(onFailure), limits, gate_)
                      .value();
        server_->start(handler_);
    }
    // Waits until the gate shows `connections` in place and `bytes` of unfinished heads.
    bool gateHolds(size_t connections, size_t bytes = 0) const {
        return test::eventually([&] {
            auto counts = gate_->counts();
            return counts.connections == connections && counts.headBytes >= bytes;
        });
    }
    uint16_t port() const { return server_->port(); }

    IoPool pool_{"test-net", 2};
    SerialQueue queue_{"http"};
    PlainMainLoop mainLoop_;
    std::shared_ptr<EchoHandler> handler_ = std::make_shared<EchoHandler>();
    std::shared_ptr<HTTPServer> server_;
    std::shared_ptr<ConnectionGate> gate_;
};

ConnectionLimits shortLimits() {
    ConnectionLimits limits;
    limits.headTimeout = 400ms;
    limits.idleTimeout = 250ms;
    limits.closeTimeout = 300ms;
    return limits;
}

TEST_F(Connections, AnswerThenCloseWhenThePeerCloses) {
    start(shortLimits());
    Client client(port());
    client.send("POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    client.finishSending();
    std::string reply;
    auto began = steady_clock::now();
    EXPECT_TRUE(client.readUntilClosed(reply, 2s));
    EXPECT_LT(closedAfter(*handler_, began), 250ms);  // closed because the peer did, not by the timer
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nPOST /x 3")) << reply;
}

TEST_F(Connections, SilentPeerIsClosedAfterTheClosingDelay) {
    start(shortLimits());
    Client client(port());
    client.send("GET /x HTTP/1.1\r\n\r\n");
    std::string reply;
    auto began = steady_clock::now();
    client.readUntil(reply, "GET /x 0", 3s);
    EXPECT_TRUE(reply.ends_with("GET /x 0"));
    auto took = closedAfter(*handler_, began);
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2500ms);  // generous: a loaded machine builds and writes the 32 MiB slowly
}

TEST_F(Connections, BytesAfterTheAnswerAreDiscardedUntilTheDeadline) {
    start(shortLimits());
    Client client(port());
    client.send("GET /x HTTP/1.1\r\n\r\nmore");
    std::string reply;
    client.readUntil(reply, "GET /x 0", 3s);
    auto began = steady_clock::now();
    for (int i = 0; i < 3; ++i) client.send("chatter");
    auto took = closedAfter(*handler_, began);
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 2500ms);  // generous: a loaded machine builds and writes the 32 MiB slowly
    EXPECT_EQ(handler_->handled, 1);
}

TEST_F(Connections, PeerThatNeverReadsItsAnswerIsClosed) {
    start(shortLimits());
    Client client(port());
    auto began = steady_clock::now();
    client.send("GET /big HTTP/1.1\r\n\r\n");  // 32 MiB that never fit the socket buffers
    auto took = closedAfter(*handler_, began);
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2500ms);  // generous: a loaded machine builds and writes the 32 MiB slowly
}

// An answer larger than the socket's buffer goes out partly at once and partly as the
// peer reads: every byte arrives once, in order, and then the end.
TEST_F(Connections, AnswerLargerThanTheSocketBufferArrivesWhole) {
    // The usual closing deadline: a short one would end a loaded machine's 32 MiB write.
    start(ConnectionLimits{});
    Client client(port());
    client.send("GET /big HTTP/1.1\r\n\r\n");
    std::string reply;
    EXPECT_TRUE(client.readUntilClosed(reply, 10s));
    const std::string head = "Content-Length: " + std::to_string(32 << 20) + "\r\n";
    EXPECT_NE(reply.find(head), std::string::npos) << reply.substr(0, 200);
    size_t body = reply.find("\r\n\r\n") + 4;
    EXPECT_EQ(reply.size() - body, size_t(32) << 20);
    EXPECT_EQ(reply.find_first_not_of('b', body), std::string::npos);
}

TEST_F(Connections, SlowHeadIsClosedUnanswered) {
    ConnectionLimits limits;
    limits.headTimeout = 500ms;
    limits.idleTimeout = 5s;  // only the head deadline may end this one
    start(limits);
    Client client(port());
    client.send("GET /x HTTP/1.1\r\n");
    // A byte every 100 ms keeps the idle timer happy; the head deadline still ends it.
    std::string reply;
    bool closed = false;
    auto began = steady_clock::now();
    while (!closed && steady_clock::now() - began < 3s) {
        client.send("X");
        closed = client.readUntilClosed(reply, 100ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(steady_clock::now() - began, 450ms);
    EXPECT_LT(steady_clock::now() - began, 4s);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(handler_->handled, 0);
}

TEST_F(Connections, SilenceInsideTheBodyIsClosed) {
    start(shortLimits());
    Client client(port());
    client.send("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nab");
    std::string reply;
    auto began = steady_clock::now();
    EXPECT_TRUE(client.readUntilClosed(reply, 3s));
    EXPECT_GE(steady_clock::now() - began, 200ms);
    EXPECT_EQ(reply, "");
}

TEST_F(Connections, OversizedHeadIsClosed) {
    start({});
    Client client(port());
    client.send("GET /x HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a'));
    std::string reply;
    EXPECT_TRUE(client.readUntilClosed(reply, 3s));
    EXPECT_EQ(reply, "");
}

// Requests whose body is not to be read: each is answered at once, though the body it
// announces never comes, and only the ones a route answers reach the handler.
struct UnreadCase {
    const char* name;
    std::string request;
    std::string statusLine, body;
    int handled;
};
void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.name; }

class UnreadBodies : public Connections, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(UnreadBodies, AreAnsweredFromTheHead) {
    const auto& c = GetParam();
    ConnectionLimits limits = shortLimits();
    limits.maxBody = 1000;
    limits.idleTimeout = 5s;  // an answer must not wait for the body's silence
    start(limits);
    Client client(port());
    client.send(c.request);
    std::string reply;
    auto began = steady_clock::now();
    EXPECT_TRUE(client.readUntilClosed(reply, 3s));
    EXPECT_LT(steady_clock::now() - began, 2s);
    EXPECT_TRUE(reply.starts_with(c.statusLine + "\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + c.body)) << reply;
    EXPECT_EQ(handler_->handled, c.handled);
}

INSTANTIATE_TEST_SUITE_P(
    Connections, UnreadBodies,
    ::testing::Values(
        UnreadCase{"over_the_routes_limit", "POST /small HTTP/1.1\r\nContent-Length: 11\r\n\r\nab", "HTTP/1.1 413 Content Too Large", "too large", 0},
        UnreadCase{"over_the_connections_cap", "POST /x HTTP/1.1\r\nContent-Length: 1001\r\n\r\nab", "HTTP/1.1 413 Content Too Large", "too large", 0},
        UnreadCase{"largest_length", "POST /x HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n", "HTTP/1.1 413 Content Too Large", "too large", 0},
        UnreadCase{"route_without_body", "POST /head HTTP/1.1\r\nContent-Length: 100000000\r\n\r\nab", "HTTP/1.1 200 OK", "POST /head 0", 1},
        UnreadCase{"negative_length", "POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\nabc", "HTTP/1.1 400 Bad Request", "bad request", 0},
        UnreadCase{"conflicting_lengths", "POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 300\r\n\r\nabc", "HTTP/1.1 400 Bad Request", "bad request", 0},
        UnreadCase{"bad_length_before_the_code", "POST /closed HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", "HTTP/1.1 400 Bad Request", "bad request", 0},
        UnreadCase{"chunked", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "HTTP/1.1 501 Not Implemented", "not implemented", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connections, BodyWithinTheRoutesLimitArrivesWhole) {
    start(shortLimits());
    Client client(port());
    client.send("POST /small HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789");
    std::string reply;
    client.readUntilClosed(reply, 2s);
    EXPECT_TRUE(reply.ends_with("\r\n\r\nPOST /small 10")) << reply;
}

TEST_F(Connections, LargeBodyArrivesWhole) {
    start({});
    Client client(port());
    const size_t size = 3 * 1024 * 1024 + 17;
    client.send("POST /note HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    client.send(std::string(size, 'v'));
    std::string reply;
    client.readUntilClosed(reply, 5s);
    EXPECT_TRUE(reply.ends_with("POST /note " + std::to_string(size))) << reply.substr(0, 200);
}

TEST_F(Connections, RefusedRequestIsAnsweredWithoutItsBody) {
    start(shortLimits());
    Client client(port());
    client.send("POST /closed HTTP/1.1\r\nContent-Length: 100000000\r\n\r\nab");
    // Waiting for the body would end in silence: the idle limit closes with nothing said.
    std::string reply;
    client.readUntil(reply, "bad token", 3s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 403 Forbidden\r\n")) << reply;
}

TEST_F(Connections, CancelledListenerStopsAcceptingWithoutFailing) {
    bool failed = false;
    start({}, [&](const std::error_code&) { failed = true; });
    auto port = this->port();
    server_->cancel();
    EXPECT_TRUE(test::eventually([&] {
        int fd = test::connectToLoopback(port);
        if (fd < 0) return true;  // refused: the listener is gone
        close(fd);
        return false;
    }));
    mainLoop_.post([&] { mainLoop_.quit(0); });
    mainLoop_.run();
    EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace pallimor

namespace pallimor {
namespace {

// The gate in front of a real listener: a stranger's unfinished connections make room for
// newcomers, and a request in progress is never cut off.

constexpr uint32_t kNeighbour = 0x7f000002;  // 127.0.0.2: another peer on loopback

TEST_F(Connections, FullPeerLosesItsOldestUnfinishedHeadToANewcomer) {
    start({}, nullptr, {.perPeer = 2, .total = 10});
    Client neighbour(port(), kNeighbour);
    Client first(port()), second(port());
    first.send("GET /x HTTP/1.1\r\nX: ");
    ASSERT_TRUE(gateHolds(3));
    Client third(port());
    third.send("GET /third HTTP/1.1\r\n\r\n");
    std::string reply, dropped, kept;
    EXPECT_TRUE(third.readUntilClosed(reply, 2s));
    EXPECT_TRUE(reply.ends_with("\r\n\r\nGET /third 0")) << reply;
    EXPECT_TRUE(first.readUntilClosed(dropped, 2s));
    EXPECT_EQ(dropped, "");
    EXPECT_FALSE(second.readUntilClosed(kept, 100ms));
    EXPECT_FALSE(neighbour.readUntilClosed(kept, 100ms));
}

TEST_F(Connections, RequestInProgressIsNeverDroppedAndTheNewcomerIsRefused) {
    start({}, nullptr, {.perPeer = 1, .total = 10});
    Client busy(port());
    busy.send("GET /hold HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(gateHolds(1));
    ASSERT_TRUE(test::eventually([&] { return handler_->handled == 1; }));
    Client refused(port());
    refused.send("GET /x HTTP/1.1\r\n\r\n");
    std::string reply;
    EXPECT_TRUE(refused.readUntilClosed(reply, 2s));
    EXPECT_EQ(reply, "");
    queue_.post([this] { handler_->held.at(0)->respond(200, "done"); });
    EXPECT_TRUE(busy.readUntilClosed(reply, 2s));
    EXPECT_TRUE(reply.ends_with("\r\n\r\ndone")) << reply;
}

TEST_F(Connections, HeadBudgetDropsTheOldestUnfinishedHead) {
    start({}, nullptr, {.perPeer = 10, .total = 10, .headBytes = 40 << 10});
    const std::string part = "GET /x HTTP/1.1\r\nX: " + std::string(14 << 10, 'a');
    Client older(port()), newer(port());
    older.send(part);
    ASSERT_TRUE(gateHolds(2, 14 << 10));
    newer.send(part);
    newer.send(std::string(14 << 10, 'a'));  // 28 KiB more than the budget leaves
    std::string dropped, reply;
    EXPECT_TRUE(older.readUntilClosed(dropped, 2s));
    EXPECT_EQ(dropped, "");
    newer.send("\r\n\r\n");
    EXPECT_TRUE(newer.readUntilClosed(reply, 2s));
    EXPECT_TRUE(reply.ends_with("\r\n\r\nGET /x 0")) << reply;
}

}  // namespace
}  // namespace pallimor
