// The camera relay on a real listener on loopback: the motion-JPEG head and parts byte for
// byte, viewers that read fast and slowly, and viewers that leave.
#include "core/io_pool.h"
#include "core/main_thread.h"
#include "core/serial_queue.h"
#include "features/phone_media/camera_relay.h"
#include "features/phone_media/mjpeg.h"
#include "http/routes.h"
#include "http/server.h"
#include "eventually.h"
#include "loopback_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace pallimor {
namespace {

using namespace std::chrono_literals;

const std::string kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\nCache-Control: no-store\r\n"
    "Connection: close\r\n\r\n--frame\r\n";

// A picture that tells its number, `size` bytes long.
std::string picture(int n, size_t size = 64) {
    char number[16];
    std::snprintf(number, sizeof number, "pic%05d|", n);
    std::string bytes = number;
    bytes.resize(std::max(size, bytes.size()), char('a' + n % 26));
    return bytes;
}

// The pictures in a stream read after its head; fails the test when a part is not whole
// and well-formed. A last part still arriving is left out.
std::vector<std::string> pictures(const std::string& stream) {
    std::vector<std::string> found;
    size_t at = 0;
    const std::string lead = "Content-Type: image/jpeg\r\nContent-Length: ";
    while (at < stream.size()) {
        if (stream.size() - at < lead.size()) break;
        EXPECT_EQ(stream.compare(at, lead.size(), lead), 0) << "part at " << at;
        size_t end = stream.find("\r\n\r\n", at);
        if (end == std::string::npos) break;
        size_t length = std::stoul(stream.substr(at + lead.size(), end - at - lead.size()));
        size_t body = end + 4;
        if (stream.size() < body + length + 11) break;
        found.push_back(stream.substr(body, length));
        EXPECT_EQ(stream.substr(body + length, 11), "\r\n--frame\r\n");
        at = body + length + 11;
    }
    return found;
}

class CameraRelayTest : public ::testing::Test {
protected:
    explicit CameraRelayTest(RelayLimits limits = {})
        : relay_(std::make_shared<CameraRelay>(http_, limits, [this] { ++gaveBack_; })) {
        auto routes = std::make_shared<RouteTable>("code");
        routes->add("GET", "/camera.mjpg", [this](const HTTPRequest&, const std::shared_ptr<HTTPConnection>& viewer) {
            relay_->addViewer(viewer, latest_.load());
        });
        server_ = HTTPServer::listen(pool_.context(), 0, nullptr, http_, mainLoop_, nullptr).value();
        server_->start(routes);
    }
    ~CameraRelayTest() override {
        server_->cancel();
        pool_.stop();  // before the queue and relay that its work refers to go
    }

    // A viewer whose head has arrived, and so is registered.
    std::unique_ptr<test::LoopbackPeer> subscribe(int receiveBuffer = 0) {
        auto peer = std::make_unique<test::LoopbackPeer>(server_->port(), false, receiveBuffer);
        peer->send("GET /camera.mjpg?k=code HTTP/1.1\r\n\r\n");
        std::string head;
        peer->read(head, kHead.size(), 3s);
        EXPECT_EQ(head, kHead);
        return peer;
    }
    void publish(std::string jpeg) { relay_->publish(std::make_shared<const std::string>(std::move(jpeg))); }
    // Makes `jpeg` the phone's newest picture, as a new viewer is given it, and hands it on.
    void arrives(std::string jpeg) {
        latest_ = std::make_shared<const std::string>(std::move(jpeg));
        relay_->publish(latest_.load());
    }
    size_t viewers() {
        size_t count = 0;
        http_.runAndWait([&] { count = relay_->viewerCount(); });
        return count;
    }

    IoPool pool_{"test-net", 2};
    SerialQueue http_{"http", pool_.context()};
    PlainMainLoop mainLoop_;
    std::atomic<int> gaveBack_ = 0;
    std::shared_ptr<CameraRelay> relay_;
    // What the phone sent last, read by the route on the "http" queue.
    std::atomic<std::shared_ptr<const std::string>> latest_;
    std::shared_ptr<HTTPServer> server_;
};

TEST(MJPEG, HeadAndPartAreExact) {
    EXPECT_EQ(mjpegHead(), kHead);
    EXPECT_EQ(mjpegHead().size(), 129u);
    EXPECT_EQ(mjpegPart("JPEG"), "Content-Type: image/jpeg\r\nContent-Length: 4\r\n\r\nJPEG\r\n--frame\r\n");
}

TEST_F(CameraRelayTest, ViewerBeforeAnyPictureGetsOnlyTheHeadThenEachPicture) {
    auto viewer = subscribe();
    std::string more;
    EXPECT_FALSE(viewer->readUntilClosed(more, 300ms));
    EXPECT_EQ(more, "");
    publish(picture(1));
    viewer->read(more, mjpegPart(picture(1)).size(), 3s);
    EXPECT_EQ(pictures(more), std::vector<std::string>{picture(1)});
}

TEST_F(CameraRelayTest, NewViewerGetsTheLatestPictureAtOnce) {
    latest_ = std::make_shared<const std::string>(picture(7));
    auto viewer = subscribe();
    std::string more;
    viewer->read(more, mjpegPart(picture(7)).size(), 3s);
    EXPECT_EQ(pictures(more), std::vector<std::string>{picture(7)});
}

TEST_F(CameraRelayTest, FastViewerGetsEveryPictureWhileASlowOneSkipsWithWholeParts) {
    auto fast = subscribe();
    auto slow = subscribe(8192);
    ASSERT_EQ(viewers(), 2u);
    constexpr int kPictures = 60;
    constexpr size_t kSize = 1 << 20;
    // Each picture goes out once the fast viewer has the one before, as a viewer that
    // keeps up would; the slow one reads nothing meanwhile.
    std::string fastBytes;
    size_t expected = 0;
    for (int n = 0; n < kPictures; ++n) {
        publish(picture(n, kSize));
        expected += mjpegPart(picture(n, kSize)).size();
        fast->read(fastBytes, expected, 5s);
    }
    auto seen = pictures(fastBytes);
    ASSERT_EQ(seen.size(), size_t(kPictures));
    for (int n = 0; n < kPictures; ++n) EXPECT_EQ(seen[n], picture(n, kSize)) << n;

    // The slow viewer reads only now: a few whole pictures in order, the rest skipped. Once
    // it has caught up, a new picture reaches it, so all that was on its way has come.
    std::string slowBytes;
    const std::string caughtUp = picture(kPictures);
    EXPECT_TRUE(test::eventually([&] {
        publish(caughtUp);
        slow->read(slowBytes, SIZE_MAX, 50ms);
        auto got = pictures(slowBytes);
        return !got.empty() && got.back() == caughtUp;
    }));
    auto got = pictures(slowBytes);
    while (!got.empty() && got.back() == caughtUp) got.pop_back();
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), size_t(kPictures) / 2);
    int last = -1;
    for (const auto& bytes : got) {
        int n = std::stoi(bytes.substr(3, 5));
        EXPECT_GT(n, last);
        EXPECT_EQ(bytes, picture(n, kSize));
        last = n;
    }
}

TEST_F(CameraRelayTest, ViewerThatShutsItsSendingSideKeepsGettingPictures) {
    latest_ = std::make_shared<const std::string>(picture(0));
    auto viewer = std::make_unique<test::LoopbackPeer>(server_->port(), false);
    viewer->send("GET /camera.mjpg?k=code HTTP/1.1\r\n\r\n");
    viewer->finishSending();  // the request is all it has to say
    std::string more;
    viewer->read(more, kHead.size() + mjpegPart(picture(0)).size(), 3s);
    ASSERT_TRUE(more.starts_with(kHead));
    more.erase(0, kHead.size());
    for (int n = 1; n <= 3; ++n) {
        // Published again until it comes: one that overtakes the end of the previous write
        // is skipped, as for any viewer still busy.
        EXPECT_TRUE(test::eventually([&] {
            publish(picture(n));
            viewer->read(more, more.size() + mjpegPart(picture(n)).size(), 200ms);
            return more.ends_with(mjpegPart(picture(n)));
        }, 3s)) << n;
    }
    auto got = pictures(more);
    got.erase(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{picture(0), picture(1), picture(2), picture(3)}));
    EXPECT_EQ(viewers(), 1u);
}

TEST_F(CameraRelayTest, ViewerThatLeavesIsRemovedByTheNextPictureAtTheLatest) {
    auto staying = subscribe();
    auto leaving = subscribe();
    ASSERT_EQ(viewers(), 2u);
    leaving->close();
    publish(picture(1));
    test::eventually([&] { return viewers() == 1; });
    EXPECT_EQ(viewers(), 1u);
    std::string more;
    staying->read(more, mjpegPart(picture(1)).size(), 3s);
    EXPECT_EQ(pictures(more), std::vector<std::string>{picture(1)});
}

constexpr size_t kLargePicture = size_t(4) << 20;  // far more than a stalled viewer's socket takes in
constexpr int kStalledReceiveBuffer = 4096;

TEST_F(CameraRelayTest, ViewersThatJoinOnTheSamePictureShareItsOnePart) {
    latest_ = std::make_shared<const std::string>(picture(1, kLargePicture));
    std::vector<std::unique_ptr<test::LoopbackPeer>> stalled;
    for (int n = 0; n < 4; ++n) stalled.push_back(subscribe(kStalledReceiveBuffer));
    // Each is still writing the picture, and all of them hold the one part.
    EXPECT_EQ(relay_->heldBytes(), mjpegPart(*latest_.load()).size());
}

// Stalled viewers hold at most a few pictures together: four of the largest by default,
// here two, so that the pictures stay small.
class StalledViewers : public CameraRelayTest {
protected:
    static constexpr size_t kBound = 2 * kLargePicture + (kLargePicture / 2);
    StalledViewers() : CameraRelayTest(RelayLimits{.stalledBytes = kBound}) {}
};

TEST_F(StalledViewers, EachOnADifferentPictureHoldLittleTogetherAndTheLongestStalledAreEnded) {
    auto reader = subscribe();
    std::vector<std::unique_ptr<test::LoopbackPeer>> stalled;
    std::string seen;
    size_t expected = 0;
    constexpr int kStalled = 6;
    for (int n = 0; n < kStalled; ++n) {
        arrives(picture(n, kLargePicture));
        expected += mjpegPart(*latest_.load()).size();
        reader->read(seen, expected, 10s);
        stalled.push_back(subscribe(kStalledReceiveBuffer));  // joins on picture n and stops reading
    }
    const size_t part = mjpegPart(*latest_.load()).size();
    // The newest picture and two older ones are left; without the bound all six would be.
    EXPECT_TRUE(test::eventually([&] { return relay_->heldBytes() <= kBound + part; })) << relay_->heldBytes();
    EXPECT_TRUE(test::eventually([&] { return viewers() == 4; })) << viewers();

    // The viewer that keeps up lost nothing.
    std::vector<int> numbers;
    for (const auto& bytes : pictures(seen)) numbers.push_back(bytes == picture(std::stoi(bytes.substr(3, 5)), kLargePicture) ? std::stoi(bytes.substr(3, 5)) : -1);
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    // The three that joined first were ended: the others leave one by one as they close,
    // and memory goes back once, when the last has gone and its pictures are freed.
    for (int n = 0; n < kStalled - 3; ++n) stalled[n]->close();
    for (int n = kStalled - 1; n >= kStalled - 3; --n) {
        EXPECT_EQ(gaveBack_, 0);
        stalled[n]->close();
        EXPECT_TRUE(test::eventually([&] { return viewers() == size_t(n - 2); })) << n << ": " << viewers();
    }
    EXPECT_TRUE(test::eventually([&] { return gaveBack_ == 1 && relay_->heldBytes() == 0; }))
        << gaveBack_ << " " << relay_->heldBytes();
}

}  // namespace
}  // namespace pallimor
