// The phone-media WebSocket on loopback with a throwaway identity: the code check, the
// message types, the size limit, and how connections that never show the code are held.
#include "features/phone_media/phone_media_server.h"
#include "eventually.h"
#include "loopback_peer.h"
#include "ws_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace pallimor {
namespace {

using namespace std::chrono_literals;

const std::string kCode = "k7mq3xw9ptav";

PhoneMediaLimits shortLimits() {
    PhoneMediaLimits limits;
    limits.authTimeout = 1500ms;
    limits.maxUnauthenticated = 3;
    return limits;
}

class PhoneMediaServerTest : public ::testing::Test {
protected:
    explicit PhoneMediaServerTest(PhoneMediaLimits limits = shortLimits()) {
        server_ = std::make_shared<PhoneMediaServer>(queue_, kCode, nullptr, [this](const std::string& line) {
            std::lock_guard guard(mutex_);
            lines_.push_back(line);
        }, limits, [this] { ++gaveBack_; });
        server_->setOnFrame([this](const std::shared_ptr<const std::string>& jpeg) {
            std::lock_guard guard(mutex_);
            handedOn_.push_back(*jpeg);
        });
        auto started = server_->startWebSocket(0, test::throwawayIdentity());
        EXPECT_TRUE(started) << started.error().message;
    }
    ~PhoneMediaServerTest() override { server_->stop(); }

    std::unique_ptr<test::PhoneSocket> connect(const char* from = nullptr) {
        return std::make_unique<test::PhoneSocket>(server_->port(), from);
    }
    std::vector<std::string> lines() {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    // Waits for `line` to have been said `times` times.
    bool said(const std::string& line, size_t times = 1) {
        return test::eventually([&] {
            auto all = lines();
            return size_t(std::count(all.begin(), all.end(), line)) >= times;
        });
    }
    bool saidStreaming(const std::string& from = "127.0.0.1") {
        return test::eventually([&] {
            auto all = lines();
            return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
                return line.starts_with("Phone streaming from " + from + ":");
            });
        });
    }
    // What the server holds as the latest frame, once it holds `size` bytes.
    std::string latestOfSize(size_t size) {
        std::string latest = "<none>";
        test::eventually([&] {
            auto frame = server_->latestFrame();
            if (frame.jpeg && frame.jpeg->size() == size) latest = *frame.jpeg;
            return latest != "<none>";
        });
        return latest;
    }

    SerialQueue queue_{"phone-media"};
    std::mutex mutex_;
    std::vector<std::string> lines_, handedOn_;
    std::atomic<int> gaveBack_ = 0;
    std::shared_ptr<PhoneMediaServer> server_;
};

struct Opening {
    const char* name;
    std::vector<std::string> messages;
    bool streams;
};
void PrintTo(const Opening& o, std::ostream* out) { *out << o.name; }

class Openings : public PhoneMediaServerTest, public ::testing::WithParamInterface<Opening> {};

TEST_P(Openings, OnlyTheExactCodeFirstOpensTheStream) {
    auto phone = connect();
    for (const auto& message : GetParam().messages) phone->send(message);
    if (GetParam().streams) {
        EXPECT_TRUE(saidStreaming());
        EXPECT_TRUE(phone->answersPing());
        EXPECT_EQ(lines().size(), 1u);
    } else {
        EXPECT_EQ(phone->closeCode(), 0);  // dropped, without a closing handshake
        EXPECT_TRUE(said("Stream: rejected a bad token"));
        EXPECT_EQ(lines(), std::vector<std::string>{"Stream: rejected a bad token"});
    }
    EXPECT_FALSE(server_->latestFrame().jpeg);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Openings,
    ::testing::Values(Opening{"Code", {"H" + kCode}, true},
                      Opening{"EmptyMessageFirstIsIgnored", {"", "H" + kCode}, true},
                      Opening{"AudioFirst", {"A\x01\x02\x03\x04", "H" + kCode}, false},
                      Opening{"PictureFirst", {"Vjpeg", "H" + kCode}, false},
                      Opening{"CodeWithLineFeed", {"H" + kCode + "\n"}, false},
                      Opening{"WrongCode", {"Hk7mq3xw9ptaw"}, false},
                      Opening{"CodeNotUtf8", {"H" + kCode + "\xFF"}, false},
                      Opening{"LowerCaseType", {"h" + kCode}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneMediaServerTest, PicturesBecomeTheLatestFrameAndAreHandedOn) {
    auto phone = connect();
    phone->send("H" + kCode);
    const std::string picture(30, '\xD8');
    phone->send("V" + picture);
    EXPECT_EQ(latestOfSize(30), picture);
    auto frame = server_->latestFrame();
    ASSERT_TRUE(frame.at);
    EXPECT_LT(std::chrono::steady_clock::now() - *frame.at, 3s);
    // A second code, an unknown type and an empty message change nothing.
    for (const std::string& ignored : {"H" + kCode, std::string("Xwhatever"), std::string()}) phone->send(ignored);
    phone->send("V" + std::string(31, 'b'));
    EXPECT_EQ(latestOfSize(31), std::string(31, 'b'));
    std::lock_guard guard(mutex_);
    EXPECT_EQ(handedOn_, (std::vector<std::string>{picture, std::string(31, 'b')}));
}

TEST_F(PhoneMediaServerTest, TwoPhonesShareTheLatestFrame) {
    auto first = connect(), second = connect();
    first->send("H" + kCode);
    second->send("H" + kCode);
    for (int round = 0; round < 3; ++round) {
        first->send("V" + std::string(10 + 2 * round, 'f'));
        EXPECT_EQ(latestOfSize(10 + 2 * round), std::string(10 + 2 * round, 'f'));
        second->send("V" + std::string(11 + 2 * round, 's'));
        EXPECT_EQ(latestOfSize(11 + 2 * round), std::string(11 + 2 * round, 's'));
    }
}

TEST_F(PhoneMediaServerTest, MessageOfEightMiBPassesAndOneLargerClosesWith1009) {
    auto phone = connect();
    phone->send("H" + kCode);
    ASSERT_TRUE(saidStreaming());
    phone->send("V" + std::string((8 << 20) - 1, 'x'));
    EXPECT_EQ(latestOfSize((8 << 20) - 1).size(), size_t(8 << 20) - 1);
    phone->send("V" + std::string(9 << 20, 'y'));
    EXPECT_EQ(phone->closeCode(), 1009);
    EXPECT_TRUE(said("Phone stopped streaming"));
    EXPECT_EQ(server_->latestFrame().jpeg->size(), size_t(8 << 20) - 1);
}

TEST_F(PhoneMediaServerTest, PhoneLeavingIsSaid) {
    auto phone = connect();
    phone->send("H" + kCode);
    ASSERT_TRUE(saidStreaming());
    phone.reset();
    EXPECT_TRUE(said("Phone stopped streaming"));
}

// Dictation's side as the socket sees it: each connection's session gets its "S" audio and
// "E", and replies from another thread, which the phone reads back in order.
class EchoDictation final : public LiveDictation {
public:
    struct Heard {
        std::string audio;
        int ends = 0;
        bool open = true;
    };
    std::unique_ptr<Session> open(Reply reply) override {
        std::lock_guard guard(mutex);
        sessions.push_back(std::make_shared<Heard>());
        return std::make_unique<Echo>(sessions.back(), std::move(reply), mutex);
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<Heard>> sessions;

private:
    class Echo final : public Session {
    public:
        Echo(std::shared_ptr<Heard> heard, Reply reply, std::mutex& mutex) : heard_(heard), reply_(reply), mutex_(mutex) {}
        ~Echo() override {
            if (replying_.joinable()) replying_.join();
            std::lock_guard guard(mutex_);
            heard_->open = false;
        }
        void audio(std::string_view pcm) override {
            std::lock_guard guard(mutex_);
            heard_->audio += pcm;
        }
        void end(std::string_view locale) override {
            {
                std::lock_guard guard(mutex_);
                ++heard_->ends;
            }
            if (replying_.joinable()) replying_.join();
            replying_ = std::thread([reply = reply_, locale = std::string(locale)] {
                for (int i = 1; i <= 40; ++i) reply("{\"partial\":\"" + std::to_string(i) + "\"}");
                reply("{\"final\":\"" + locale + "\"}");
            });
        }

    private:
        std::shared_ptr<Heard> heard_;
        Reply reply_;
        std::mutex& mutex_;
        std::thread replying_;
    };
};

TEST_F(PhoneMediaServerTest, DictationGoesToTheConnectionsSessionAndItsRepliesComeBackInOrder) {
    EchoDictation dictation;
    server_->setDictation(&dictation);
    auto phone = connect();
    phone->send("H" + kCode);
    phone->send("S\x01\x02");
    phone->send("V" + std::string(30, 'v'));
    phone->send("S\x03");
    phone->send("Een-GB");
    int last = 0;
    for (;;) {
        auto reply = phone->receive(10s);
        ASSERT_TRUE(reply);
        if (reply->starts_with("{\"final\"")) {
            EXPECT_EQ(*reply, "{\"final\":\"en-GB\"}");
            break;
        }
        int n = std::stoi(reply->substr(12));
        EXPECT_GT(n, last) << *reply;  // some may be dropped when the phone is slow, never reordered
        last = n;
    }
    EXPECT_EQ(latestOfSize(30), std::string(30, 'v'));  // pictures as ever, in between
    {
        std::lock_guard guard(dictation.mutex);
        ASSERT_EQ(dictation.sessions.size(), 1u);
        EXPECT_EQ(dictation.sessions[0]->audio, "\x01\x02\x03");
        EXPECT_EQ(dictation.sessions[0]->ends, 1);
    }
    // A second phone has a session of its own; a phone leaving ends its session.
    auto second = connect();
    second->send("H" + kCode);
    second->send("E");
    EXPECT_EQ(second->receive(10s).value_or("").substr(0, 10), "{\"partial\"");
    phone.reset();
    EXPECT_TRUE(test::eventually([&] {
        std::lock_guard guard(dictation.mutex);
        return dictation.sessions.size() == 2 && !dictation.sessions[0]->open && dictation.sessions[1]->open;
    }));
    server_->stop();
}

TEST_F(PhoneMediaServerTest, ConnectionWithoutTheCodeInTimeIsClosedSilently) {
    // Once the code is in, the limit no longer applies: this one came first, so by the time
    // the silent one below is closed, its own time would have run out too.
    auto streaming = connect();
    streaming->send("H" + kCode);
    ASSERT_TRUE(saidStreaming());
    auto phone = connect();
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(phone->closeCode(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_EQ(lines().size(), 1u);  // only the streaming phone was said
    EXPECT_TRUE(streaming->answersPing());
}

TEST_F(PhoneMediaServerTest, TooManyWaitingForTheCodeEndsTheOldest) {
    auto phone = connect();
    phone->send("H" + kCode);
    ASSERT_TRUE(saidStreaming());
    std::vector<std::unique_ptr<test::PhoneSocket>> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(connect());
    auto newcomer = connect();  // one over the limit: the oldest silent one goes
    EXPECT_EQ(silent[0]->closeCode(), 0);
    newcomer->send("H" + kCode);
    EXPECT_TRUE(newcomer->answersPing());
    EXPECT_TRUE(silent[2]->answersPing());
    EXPECT_TRUE(phone->answersPing());  // a phone that showed the code is never counted
}

// What a flood left behind goes back to the system once its connections are gone: a flood
// of bare connections past the cap, or one large message from a stranger.
TEST_F(PhoneMediaServerTest, MemoryGoesBackOnceAFloodOfConnectionsHasPassed) {
    auto phone = connect();
    phone->send("H" + kCode);
    ASSERT_TRUE(saidStreaming());
    std::vector<std::unique_ptr<test::LoopbackPeer>> bare;
    for (int i = 0; i < 8; ++i) bare.push_back(std::make_unique<test::LoopbackPeer>(server_->port(), false));
    std::string nothing;
    ASSERT_TRUE(bare.front()->readUntilClosed(nothing, 3s));  // the cap was reached
    bare.clear();
    EXPECT_TRUE(test::eventually([&] { return gaveBack_ == 1; })) << gaveBack_;
    EXPECT_TRUE(phone->answersPing());
}

TEST_F(PhoneMediaServerTest, MemoryGoesBackAfterALargeMessageWithoutTheCode) {
    auto stranger = connect();
    stranger->send("H" + std::string(size_t(2) << 20, 'x'));
    EXPECT_TRUE(said("Stream: rejected a bad token"));
    EXPECT_TRUE(test::eventually([&] { return gaveBack_ == 1; })) << gaveBack_;
}

// Places for connections without the code are counted per address, few of them, and in
// all: a newcomer ends the oldest of its own address, and of anyone's only at the total.
PhoneMediaLimits perPeerLimits() {
    PhoneMediaLimits limits = shortLimits();
    limits.maxUnauthenticated = 5;
    limits.maxUnauthenticatedPerPeer = 2;
    return limits;
}

struct Flood {
    const char* name;
    std::vector<const char*> from;  // one address for each bare connection, in order
    bool phoneKeepsItsPlace;
};
void PrintTo(const Flood& f, std::ostream* out) { *out << f.name; }

class Floods : public PhoneMediaServerTest, public ::testing::WithParamInterface<Flood> {
protected:
    Floods() : PhoneMediaServerTest(perPeerLimits()) {}
};

TEST_P(Floods, StrangersWithoutTheCodeEndTheirOwnConnectionsFirst) {
    auto phone = connect("127.0.0.3");  // shaking hands done, the code not yet sent
    std::vector<std::unique_ptr<test::LoopbackPeer>> bare;
    for (const char* from : GetParam().from) bare.push_back(std::make_unique<test::LoopbackPeer>(server_->port(), false, 0, from));
    // Connections are taken in the order they came: once one more from the last address
    // has shaken hands, every bare one before it has had its place.
    auto last = connect(GetParam().from.back());
    // The newest connections of the flood are the ones kept.
    std::string nothing;
    EXPECT_TRUE(bare.front()->readUntilClosed(nothing, 3s));
    EXPECT_FALSE(bare.back()->readUntilClosed(nothing, 100ms));
    if (GetParam().phoneKeepsItsPlace) {
        phone->send("H" + kCode);
        EXPECT_TRUE(saidStreaming("127.0.0.3"));
        EXPECT_TRUE(phone->answersPing());
    } else {
        EXPECT_EQ(phone->closeCode(), 0);
        EXPECT_TRUE(lines().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, Floods,
    ::testing::Values(Flood{"OneNeighbourEndsOnlyItsOwn", std::vector<const char*>(20, "127.0.0.2"), true},
                      Flood{"TwoNeighboursWithinTheTotal",
                            {"127.0.0.2", "127.0.0.4", "127.0.0.2", "127.0.0.2", "127.0.0.4", "127.0.0.4"}, true},
                      Flood{"TheTotalStillHolds",
                            {"127.0.0.2", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The phone 100 ms away: its code comes 100 ms after its handshakes, while a neighbour
// opens bare connections as fast as it can. With the service's own limits it gets in every
// time.
class FloodedPhone : public PhoneMediaServerTest {
protected:
    FloodedPhone() : PhoneMediaServerTest(PhoneMediaLimits{}) {}
};

TEST_F(FloodedPhone, PhoneFarAwayGetsInWhileANeighbourFloods) {
    std::atomic<bool> done = false;
    std::atomic<int> opened = 0;
    std::thread neighbour([&] {
        std::deque<std::unique_ptr<test::LoopbackPeer>> held;  // the newest few stay open
        while (!done) {
            try {
                held.push_back(std::make_unique<test::LoopbackPeer>(server_->port(), false, 0, "127.0.0.2"));
                ++opened;
            } catch (const std::exception&) {
            }
            if (held.size() > 64) held.pop_front();
        }
    });
    ASSERT_TRUE(test::eventually([&] { return opened > 200; }));
    int streaming = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        try {
            auto phone = connect("127.0.0.3");
            std::this_thread::sleep_for(100ms);  // the phone's distance, not a wait for the server
            phone->send("H" + kCode);
            if (phone->answersPing()) ++streaming;
        } catch (const std::exception&) {
            // ended while shaking hands
        }
    }
    done = true;
    neighbour.join();
    EXPECT_EQ(streaming, 10) << "while the neighbour opened " << opened << " connections";
}

}  // namespace
}  // namespace pallimor
