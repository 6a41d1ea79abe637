// The connection gate's rules: who makes room for a newcomer, what is never dropped, the
// head budget, and giving memory back once an attack has passed.
#include "http/connection_gate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace pallimor {
namespace {

namespace ip = boost::asio::ip;

// Admits connections by name and records which ones the gate drops.
class Doorman {
public:
    explicit Doorman(GateLimits limits) : gate_(ConnectionGate::make(limits, [this] { ++quiet; })) {}

    // Admits `name` from `peer`; false when refused.
    bool admit(const std::string& name, const char* peer = "192.168.1.20") {
        auto ticket = gate_->admit(ip::make_address(peer), [this, name] { dropped.push_back(name); });
        if (!ticket) return false;
        tickets_.emplace(name, std::move(*ticket));
        return true;
    }
    ConnectionTicket& operator[](const std::string& name) { return tickets_.at(name); }
    ConnectionGate::Counts counts() const { return gate_->counts(); }

    std::vector<std::string> dropped;
    int quiet = 0;

private:
    std::shared_ptr<ConnectionGate> gate_;
    std::map<std::string, ConnectionTicket> tickets_;
};

using Names = std::vector<std::string>;

TEST(ConnectionGate, FullPeerDropsItsOwnOldestUnfinishedHead) {
    Doorman door({.perPeer = 2, .total = 10});
    ASSERT_TRUE(door.admit("neighbour", "192.168.1.30"));
    ASSERT_TRUE(door.admit("a"));
    ASSERT_TRUE(door.admit("b"));
    ASSERT_TRUE(door.admit("c"));
    EXPECT_EQ(door.dropped, Names{"a"});  // not the neighbour, older though it is
    EXPECT_EQ(door.counts().connections, 3u);
    EXPECT_FALSE(door["a"].holdHead(10));  // a dropped connection learns it on its next read
}

TEST(ConnectionGate, UnfinishedHeadsGoBeforeLingeringOnesAndBusyOnesNever) {
    Doorman door({.perPeer = 3, .total = 10});
    door.admit("busy");
    door["busy"].headDone();
    door.admit("lingering");
    door["lingering"].headDone();
    door["lingering"].lingering();
    door.admit("unfinished");
    ASSERT_TRUE(door.admit("d"));
    door["d"].headDone();
    ASSERT_TRUE(door.admit("e"));
    EXPECT_EQ(door.dropped, (Names{"unfinished", "lingering"}));
    door["e"].headDone();
    EXPECT_FALSE(door.admit("f"));  // all three busy: the newcomer is the one refused
    door["busy"].release();
    EXPECT_TRUE(door.admit("f"));
}

TEST(ConnectionGate, FullServiceDropsTheOldestUnfinishedHeadOfAnyone) {
    Doorman door({.perPeer = 10, .total = 3});
    door.admit("a", "10.0.0.1");
    door.admit("b", "10.0.0.2");
    door.admit("c", "10.0.0.3");
    door["a"].headDone();
    ASSERT_TRUE(door.admit("d", "10.0.0.4"));
    EXPECT_EQ(door.dropped, Names{"b"});
}

TEST(ConnectionGate, IPv4PeerIsOnePeerOverEitherFamily) {
    Doorman door({.perPeer = 1, .total = 10});
    door.admit("v4", "192.168.1.20");
    door.admit("mapped", "::ffff:192.168.1.20");
    door.admit("v6", "fe80::1");
    EXPECT_EQ(door.dropped, Names{"v4"});
}

TEST(ConnectionGate, HeadBudgetDropsTheOldestHeadsAndTheCallerEndsItself) {
    Doorman door({.perPeer = 10, .total = 10, .headBytes = 100});
    door.admit("a");
    door.admit("b");
    door.admit("c");
    EXPECT_TRUE(door["a"].holdHead(40));
    EXPECT_TRUE(door["b"].holdHead(40));
    EXPECT_TRUE(door["c"].holdHead(40));  // 120: the oldest goes
    EXPECT_EQ(door.dropped, Names{"a"});
    EXPECT_EQ(door.counts().headBytes, 80u);
    EXPECT_FALSE(door["b"].holdHead(90));  // b is now the oldest: it ends itself, unannounced
    EXPECT_EQ(door.dropped, Names{"a"});
    EXPECT_EQ(door.counts().headBytes, 40u);
    door["c"].headDone();  // a whole head's bytes no longer count
    EXPECT_EQ(door.counts().headBytes, 0u);
}

TEST(ConnectionGate, MemoryIsGivenBackOnceWhenThePressurePasses) {
    Doorman door({.perPeer = 8, .total = 100});
    for (int i = 0; i < 12; ++i) door.admit("n" + std::to_string(i));  // the peer's cap is reached
    EXPECT_EQ(door.quiet, 0);
    for (int i = 4; i < 8; ++i) door["n" + std::to_string(i)].release();  // 4 unfinished heads left: calm
    EXPECT_EQ(door.quiet, 1);
    for (int i = 8; i < 12; ++i) door["n" + std::to_string(i)].release();
    door.admit("later");
    door["later"].release();
    EXPECT_EQ(door.quiet, 1);  // nothing pressed since
}

struct DescriptorCase {
    unsigned long openFiles;
    size_t total, perPeer;
};

TEST(ConnectionGate, TotalFitsTheOpenFilesLimit) {
    for (auto c : {DescriptorCase{1024, 896, 256}, DescriptorCase{20000, 2048, 256}, DescriptorCase{200, 100, 100},
                   DescriptorCase{10, 16, 16}}) {
        GateLimits limits = GateLimits::forDescriptors(c.openFiles);
        EXPECT_EQ(limits.total, c.total) << c.openFiles;
        EXPECT_EQ(limits.perPeer, c.perPeer) << c.openFiles;
    }
}

}  // namespace
}  // namespace pallimor
