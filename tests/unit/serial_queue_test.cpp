#include "core/io_pool.h"
#include "core/serial_queue.h"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace pallimor {
namespace {

using namespace std::chrono_literals;

// Counts how many pieces of work are inside the queue at once; more than one is a fault.
struct Overlap {
    std::atomic<int> inside{0};
    std::atomic<int> worst{0};
    void enter() {
        int now = ++inside;
        int seen = worst.load();
        while (now > seen && !worst.compare_exchange_weak(seen, now)) {}
    }
    void leave() { --inside; }
};

TEST(SerialQueueTest, PostedWorkRunsInOrderOnTheQueuesThread) {
    for (bool own : {true, false}) {
        IoPool pool("pool", 2);
        auto queue = own ? std::make_unique<SerialQueue>("q") : std::make_unique<SerialQueue>("q", pool.context());
        std::vector<int> seen;
        Overlap overlap;
        for (int i = 0; i < 200; ++i)
            queue->post([&, i] {
                overlap.enter();
                EXPECT_TRUE(queue->runningHere());
                seen.push_back(i);
                overlap.leave();
            });
        queue->runAndWait([] {});
        ASSERT_EQ(seen.size(), 200u) << (own ? "own thread" : "pool");
        for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[size_t(i)], i);
        EXPECT_EQ(overlap.worst, 1);
        EXPECT_FALSE(queue->runningHere());
    }
}

TEST(SerialQueueTest, DispatchRunsOnTheCallersThreadWhenTheQueueIsFree) {
    SerialQueue queue("q");
    std::thread::id ranOn;
    bool held = false;
    queue.dispatch([&] {
        ranOn = std::this_thread::get_id();
        held = queue.runningHere();
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(held);
    EXPECT_FALSE(queue.runningHere());
}

TEST(SerialQueueTest, DispatchWhileTheQueueIsBusyWaitsItsTurn) {
    SerialQueue queue("q");
    std::promise<void> release;
    std::promise<void> started;
    queue.post([&, gate = release.get_future().share()] {
        started.set_value();
        gate.wait();
    });
    started.get_future().wait();
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    queue.dispatch([&] {
        ranOn = std::this_thread::get_id();
        ran = true;
    });
    EXPECT_FALSE(ran) << "ran beside the busy work";
    release.set_value();
    queue.runAndWait([] {});
    EXPECT_TRUE(ran);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

// Work from every side at once: posts, dispatches from other threads and a timer on the
// queue's executor never overlap.
TEST(SerialQueueTest, PostsDispatchesAndTimersNeverOverlap) {
    SerialQueue queue("q");
    Overlap overlap;
    std::atomic<int> count{0};
    auto piece = [&] {
        overlap.enter();
        EXPECT_TRUE(queue.runningHere());
        std::this_thread::yield();
        ++count;
        overlap.leave();
    };
    boost::asio::steady_timer timer(queue.executor());
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
    std::function<void()> tick = [&] {
        timer.expires_after(100us);
        timer.async_wait([&](boost::system::error_code ec) {
            if (ec || stop) return;
            piece();
            ++ticks;
            tick();
        });
    };
    queue.post(tick);
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (i % 2) queue.dispatch(piece);
                else queue.post(piece);
            }
        });
    for (auto& caller : callers) caller.join();
    for (int waited = 0; ticks == 0 && waited < 5000; ++waited) std::this_thread::sleep_for(1ms);
    queue.runAndWait([&] {
        stop = true;
        timer.cancel();
    });
    EXPECT_EQ(overlap.worst, 1);
    EXPECT_EQ(count, 6000 + ticks);
    EXPECT_GT(ticks, 0);
}

// Work posted before is never overtaken, even while no thread has taken it up yet.
TEST(SerialQueueTest, DispatchWaitsBehindWorkPostedBefore) {
    boost::asio::io_context io;  // not running yet: what is posted waits
    SerialQueue queue("q", io);
    std::vector<char> order;
    queue.post([&] { order.push_back('a'); });
    queue.dispatch([&] { order.push_back('b'); });
    EXPECT_TRUE(order.empty());
    io.run();
    EXPECT_EQ(order, (std::vector<char>{'a', 'b'}));
    queue.dispatch([&] { order.push_back('c'); });  // nothing waits now: at once
    EXPECT_EQ(order.back(), 'c');
}

TEST(SerialQueueTest, AQueueDispatchedToFromAnothersWorkHoldsBoth) {
    SerialQueue outer("outer"), inner("inner");
    std::promise<std::pair<bool, bool>> seen;
    outer.post([&] {
        inner.dispatch([&] { seen.set_value({outer.runningHere(), inner.runningHere()}); });
    });
    auto [outerHeld, innerHeld] = seen.get_future().get();
    EXPECT_TRUE(outerHeld);
    EXPECT_TRUE(innerHeld);
}

}  // namespace
}  // namespace pallimor
