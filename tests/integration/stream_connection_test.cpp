// Streamed answers and hand-over against a real listener on loopback, plain and TLS, with
// short limits so a deadline that wrongly held would show within the test.
#include "core/io_pool.h"
#include "core/main_thread.h"
#include "core/serial_queue.h"
#include "http/response.h"
#include "http/server.h"
#include "eventually.h"
#include "loopback_peer.h"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <future>
#include <thread>
#include <vector>

namespace pallimor {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const std::string kHead = streamHead(200, "application/octet-stream");

// The other protocol of the hand-over: sends back the early bytes, then echoes.
template <typename Stream>
class Echo : public std::enable_shared_from_this<Echo<Stream>> {
public:
    Echo(Stream stream, std::string early) : stream_(std::move(stream)), data_(std::move(early)) {}
    void start() {
        if (data_.empty()) return read();
        write(data_.size());
    }

private:
    void read() {
        data_.resize(4096);
        stream_.async_read_some(boost::asio::buffer(data_), [self = this->shared_from_this()](boost::system::error_code ec, size_t n) {
            if (!ec) self->write(n);
        });
    }
    void write(size_t n) {
        boost::asio::async_write(stream_, boost::asio::buffer(data_.data(), n),
                                 [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
                                     if (!ec) self->read();
                                 });
    }
    Stream stream_;
    std::string data_;
};

// GET /stream begins a stream and hands the connection to the test; GET /upgrade hands
// the connection's stream to Echo.
class StreamRoutes final : public RequestHandler {
public:
    size_t bodyLimit(const HTTPRequest&) const override { return 0; }  // bodies are not this test's concern
    void handle(HTTPRequest request, std::shared_ptr<HTTPConnection> connection) override {
        connection->setOnClose([this] { closed.set_value(); });
        if (request.path == "/stream") {
            connection->beginStream(kHead);
            connection->respond(500, "ignored: the request is answered by the stream");
            return viewer.set_value(connection);
        }
        connection->takeOver([](HandedOver handed) {
            std::visit([&](auto& stream) {
                using Stream = std::decay_t<decltype(stream)>;
                std::make_shared<Echo<Stream>>(std::move(stream), std::move(handed.early))->start();
            }, handed.stream);
        });
        handedOver.set_value(connection);
    }
    std::promise<std::shared_ptr<HTTPConnection>> viewer, handedOver;
    std::promise<void> closed;  // the one connection ran onClose
};

struct Transport {
    const char* name;
    bool tls;
    bool onQueueThread = false;  // the service's plain listener: connections on the http queue's own thread
};
void PrintTo(const Transport& t, std::ostream* out) { *out << t.name; }
const Transport kTransports[] = {{"Plain", false}, {"Tls", true}, {"PlainOnQueueThread", false, true}};
std::string transportName(const ::testing::TestParamInfo<Transport>& info) { return info.param.name; }

class Streams : public ::testing::TestWithParam<Transport> {
protected:
    Streams() {
        ConnectionLimits limits;
        limits.headTimeout = 400ms;
        limits.idleTimeout = 250ms;
        limits.closeTimeout = 300ms;
        server_ = HTTPServer::listen(GetParam().onQueueThread ? queue_.context() : pool_.context(), 0, GetParam().tls ? test::throwawayServerContext() : nullptr,
                                    queue_, mainLoop_, nullptr, limits).value();
        server_->start(routes_);
    }
    ~Streams() override { server_->cancel(); }

    std::unique_ptr<test::LoopbackPeer> connect(int receiveBuffer = 0) {
        return std::make_unique<test::LoopbackPeer>(server_->port(), GetParam().tls, receiveBuffer);
    }
    // Asks for the stream (and then says no more, when `finishSending`) and reads its head;
    // the stream's connection as the route saw it.
    std::shared_ptr<HTTPConnection> subscribe(test::LoopbackPeer& peer, bool finishSending = false) {
        peer.send("GET /stream HTTP/1.1\r\n\r\n");
        if (finishSending) peer.finishSending();
        auto viewer = routes_->viewer.get_future();
        if (viewer.wait_for(3s) != std::future_status::ready) return nullptr;
        std::string head;
        peer.read(head, kHead.size(), 3s);
        EXPECT_EQ(head, kHead);
        return viewer.get();
    }
    bool closedWithin(milliseconds wait) { return closed_.wait_for(wait) == std::future_status::ready; }

    IoPool pool_{"test-net", 2};
    SerialQueue queue_{"http"};
    PlainMainLoop mainLoop_;
    std::shared_ptr<StreamRoutes> routes_ = std::make_shared<StreamRoutes>();
    std::future<void> closed_ = routes_->closed.get_future();
    std::shared_ptr<HTTPServer> server_;
};

// Offers `piece` until the connection takes it: the one before may still be on its way.
bool offerUntilTaken(HTTPConnection& connection, const std::string& piece, milliseconds wait = 3s) {
    auto shared = std::make_shared<const std::string>(piece);
    return test::eventually([&] { return connection.sendPiece(shared); }, wait);
}

// Whether `connection` is released (nothing of the connection holds it) within `wait`.
bool releasedWithin(std::shared_ptr<HTTPConnection>&& connection, milliseconds wait) {
    std::weak_ptr<HTTPConnection> weak = connection;
    connection.reset();
    return test::eventually([&] { return weak.expired(); }, wait);
}

TEST_P(Streams, HeadThenPiecesInOrderWithNoClosingDeadline) {
    auto peer = connect();
    auto viewer = subscribe(*peer);
    ASSERT_TRUE(viewer);
    std::string more;
    // Longer than every deadline of the connection: a stream has none.
    EXPECT_FALSE(peer->readUntilClosed(more, 600ms));
    EXPECT_EQ(more, "");  // the refused respond() wrote nothing
    for (const char* piece : {"one|", "two|", "three|"}) ASSERT_TRUE(offerUntilTaken(*viewer, piece));
    peer->read(more, 14, 3s);
    EXPECT_EQ(more, "one|two|three|");
    EXPECT_FALSE(closedWithin(0ms));
}

// A piece is its number in 8 digits, a run of one letter and a line end, so a piece cut
// short or mixed with another shows.
constexpr size_t kPieceSize = size_t(1) << 20;
std::string pieceNumbered(int n) {
    char number[9];
    std::snprintf(number, sizeof number, "%08d", n);
    return number + std::string(kPieceSize - 9, char('a' + n % 26)) + "\n";
}

TEST_P(Streams, StalledReaderHoldsOnePieceAndGetsWholePiecesOnly) {
    auto peer = connect(8192);
    auto viewer = subscribe(*peer);
    ASSERT_TRUE(viewer);
    // Frames every 5 ms to a reader that takes none: the socket buffers fill, one piece
    // stays on its way and every later offer is dropped while it is. The pace is a camera's,
    // and the second of offers is what shows that the connection keeps refusing.
    std::vector<int> taken;
    int lastTaken = -1, offers = 200;
    for (int n = 0; n < offers; ++n, std::this_thread::sleep_for(5ms))
        if (viewer->sendPiece(std::make_shared<const std::string>(pieceNumbered(n)))) taken.push_back(lastTaken = n);
    ASSERT_FALSE(taken.empty());
    EXPECT_LT(lastTaken, offers - 100) << "still taking pieces after " << lastTaken << " offers";
    EXPECT_LT(taken.size(), 20u);
    // Reading again frees the connection for the next piece.
    std::string received;
    peer->read(received, taken.size() * kPieceSize, 10s);
    ASSERT_TRUE(offerUntilTaken(*viewer, pieceNumbered(offers)));
    taken.push_back(offers);
    peer->read(received, taken.size() * kPieceSize, 10s);
    ASSERT_EQ(received.size(), taken.size() * kPieceSize);
    for (size_t i = 0; i < taken.size(); ++i)
        ASSERT_TRUE(received.compare(i * kPieceSize, kPieceSize, pieceNumbered(taken[i])) == 0)
            << "piece " << i << " is not piece " << taken[i] << ": " << received.substr(i * kPieceSize, 12);
}

// A peer may shut its sending side once its request is out and read on: the pieces keep
// coming, and only a write tells whether it still reads.
TEST_P(Streams, PeerThatFinishesSendingKeepsReceivingPieces) {
    auto peer = connect();
    auto viewer = subscribe(*peer, true);
    ASSERT_TRUE(viewer);
    std::string more;
    size_t expected = 0;
    for (const std::string piece : {"one|", "two|", "three|"}) {
        ASSERT_TRUE(offerUntilTaken(*viewer, piece)) << piece;
        peer->read(more, expected += piece.size(), 3s);
    }
    EXPECT_EQ(more, "one|two|three|");
    EXPECT_FALSE(closedWithin(0ms));
}

// At this end a peer that closed looks like one that only finished sending, until the
// next piece: the peer's system refuses it, and the stream ends.
TEST_P(Streams, PeerClosingEndsAnIdleStreamByTheNextPiece) {
    auto peer = connect();
    auto viewer = subscribe(*peer);
    ASSERT_TRUE(viewer);
    peer->close();
    auto piece = std::make_shared<const std::string>("late");
    EXPECT_TRUE(test::eventually([&] {
        viewer->sendPiece(piece);
        return closedWithin(0ms);
    }, 3s));
    EXPECT_FALSE(viewer->sendPiece(piece));
    EXPECT_TRUE(releasedWithin(std::move(viewer), 2s));
}

TEST_P(Streams, PeerClosingEndsAStalledStream) {
    auto peer = connect(8192);
    auto viewer = subscribe(*peer);
    ASSERT_TRUE(viewer);
    // Pieces until the socket buffers are full and one stays on its way: an offer is refused.
    auto piece = std::make_shared<const std::string>(pieceNumbered(0));
    ASSERT_TRUE(offerUntilTaken(*viewer, *piece));
    ASSERT_TRUE(test::eventually([&] { return !viewer->sendPiece(piece); }));
    peer->close();
    EXPECT_TRUE(closedWithin(2s));
    EXPECT_TRUE(releasedWithin(std::move(viewer), 2s));
}

TEST_P(Streams, HandOverGivesTheStreamWithItsEarlyBytes) {
    auto peer = connect();
    peer->send("GET /upgrade HTTP/1.1\r\nUpgrade: echo\r\n\r\nearly bytes|");
    auto handed = routes_->handedOver.get_future();
    ASSERT_EQ(handed.wait_for(3s), std::future_status::ready);
    std::string echoed;
    peer->read(echoed, 12, 3s);
    EXPECT_EQ(echoed, "early bytes|");
    // Past every deadline of the HTTP connection, the other protocol still talks.
    EXPECT_FALSE(peer->readUntilClosed(echoed, 600ms));
    peer->send("later");
    peer->read(echoed, 17, 3s);
    EXPECT_EQ(echoed, "early bytes|later");
    EXPECT_FALSE(closedWithin(0ms));  // the HTTP connection did not end: it let go
    EXPECT_TRUE(releasedWithin(handed.get(), 2s));
}

TEST(StreamHead, IsTheCameraRelayHeadWithoutItsFirstBoundary) {
    std::string head = streamHead(200, "multipart/x-mixed-replace; boundary=frame") + "--frame\r\n";
    EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n"
                    "Cache-Control: no-store\r\nConnection: close\r\n\r\n--frame\r\n");
    EXPECT_EQ(head.size(), 129u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, Streams, ::testing::ValuesIn(kTransports), transportName);

}  // namespace
}  // namespace pallimor
