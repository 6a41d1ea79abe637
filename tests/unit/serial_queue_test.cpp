#include "core/io_pool.h"
#include "core/serial_queue.h"
#include "core/worker_pool.h"
#include "eventually.h"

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
using test::eventually;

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

// The three places a queue can run: a thread of its own, the network pool, the worker pool.
struct Carriers {
    IoPool network{"net", 2};
    WorkerPool workers{"work", network.context()};
    std::unique_ptr<SerialQueue> make(int kind) {
        if (kind == 0) return std::make_unique<SerialQueue>("q");
        if (kind == 1) return std::make_unique<SerialQueue>("q", network.context());
        return std::make_unique<SerialQueue>("q", workers);
    }
};
constexpr const char* kCarrier[] = {"own thread", "network pool", "worker pool"};

TEST(SerialQueueTest, PostedWorkRunsInOrderOneAtATimeWherEverTheQueueRuns) {
    for (int kind : {0, 1, 2}) {
        Carriers carriers;
        auto queue = carriers.make(kind);
        std::vector<int> seen;
        Overlap overlap;
        for (int i = 0; i < 500; ++i)
            queue->post([&, i] {
                overlap.enter();
                EXPECT_TRUE(queue->runningHere());
                seen.push_back(i);
                overlap.leave();
            });
        ASSERT_TRUE(queue->runAndWait([] {}));
        ASSERT_EQ(seen.size(), 500u) << kCarrier[kind];
        for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[size_t(i)], i) << kCarrier[kind];
        EXPECT_EQ(overlap.worst, 1) << kCarrier[kind];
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
// queue's executor never overlap, and the timer keeps ticking among them.
TEST(SerialQueueTest, PostsDispatchesAndTimersNeverOverlap) {
    for (int kind : {0, 1, 2}) {
        Carriers carriers;
        auto queue = carriers.make(kind);
        Overlap overlap;
        std::atomic<int> count{0};
        auto piece = [&] {
            overlap.enter();
            EXPECT_TRUE(queue->runningHere());
            std::this_thread::yield();
            ++count;
            overlap.leave();
        };
        boost::asio::steady_timer timer(queue->executor());
        std::atomic<int> ticks{0};
        std::function<void()> tick = [&] {
            timer.expires_after(100us);
            timer.async_wait([&](boost::system::error_code ec) {
                if (ec) return;
                piece();
                ++ticks;
                tick();
            });
        };
        queue->post(tick);
        std::vector<std::thread> callers;
        for (int t = 0; t < 3; ++t)
            callers.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    if (i % 2) queue->dispatch(piece);
                    else queue->post(piece);
                }
            });
        for (auto& caller : callers) caller.join();
        // The timer's turns come among the posted work, never after all of it: it ticks
        // again once everything posted has run.
        const int before = ticks;
        ASSERT_TRUE(queue->runAndWait([] {}));
        EXPECT_TRUE(eventually([&] { return ticks > before; }, 60s)) << kCarrier[kind];
        queue->runAndWait([&] { timer.cancel(); });
        queue->stop();
        EXPECT_EQ(overlap.worst, 1) << kCarrier[kind];
        EXPECT_EQ(count, 6000 + ticks) << kCarrier[kind];
    }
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

// stop(): the work running now finishes (and sees the stop), what waits is dropped unrun,
// later work is refused, and a wait for work on the stopped queue ends.
TEST(SerialQueueTest, StopWaitsForTheRunningWorkAndDropsTheRest) {
    for (int kind : {0, 1, 2}) {
        Carriers carriers;
        auto queue = carriers.make(kind);
        std::promise<void> started;
        std::atomic<bool> sawStop{false}, finished{false}, laterRan{false};
        auto dropped = std::make_shared<int>(0);
        queue->post([&, token = queue->stopToken()] {
            started.set_value();
            while (!token.stop_requested()) std::this_thread::yield();
            sawStop = true;
            // Still running while stop() waits: a stop() that did not wait would return
            // within these 20 ms, with `finished` false.
            std::this_thread::sleep_for(20ms);
            finished = true;
        });
        queue->post([&, dropped] { laterRan = true; });
        started.get_future().wait();
        queue->stop();
        EXPECT_TRUE(sawStop) << kCarrier[kind];
        EXPECT_TRUE(finished) << "stop() returned before the running work ended: " << kCarrier[kind];
        EXPECT_EQ(dropped.use_count(), 1) << "waiting work was kept: " << kCarrier[kind];
        queue->post([&] { laterRan = true; });
        queue->dispatch([&] { laterRan = true; });
        EXPECT_FALSE(queue->runAndWait([&] { laterRan = true; }));
        EXPECT_FALSE(laterRan) << kCarrier[kind];
    }
}

TEST(SerialQueueDeathTest, RunAndWaitFromTheQueuesOwnWorkEndsTheProgramLoudly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialQueue queue("q");
            queue.runAndWait([&] { queue.runAndWait([] {}); });
        },
        "runAndWait on the \"q\" queue from its own work");
}

TEST(WorkerPoolTest, StartsThreadsForWaitingWorkAndEndsThemWhenIdle) {
    IoPool network("net", 1);
    WorkerPool pool("work", network.context(), {.mostThreads = 3, .idleEnd = 50ms});
    EXPECT_EQ(pool.threads(), 0u) << "a pool at rest keeps no thread";
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> inside{0};
    for (int i = 0; i < 5; ++i)
        pool.submit([&, gate] {
            ++inside;
            gate.wait();
        });
    ASSERT_TRUE(eventually([&] { return inside == 3; }));
    EXPECT_EQ(pool.threads(), 3u) << "never more than the limit";
    release.set_value();
    ASSERT_TRUE(eventually([&] { return inside == 5; }));
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; })) << "idle threads end";
    std::promise<bool> onPool;
    pool.submit([&] { onPool.set_value(pool.runsThisThread()); });
    EXPECT_TRUE(onPool.get_future().get());
    EXPECT_FALSE(pool.runsThisThread());
}

TEST(WorkerPoolTest, StopWaitsForRunningWorkAndDropsWhatWaits) {
    IoPool network("net", 1);
    WorkerPool pool("work", network.context(), {.mostThreads = 1});
    std::promise<void> started;
    std::atomic<bool> finished{false};
    auto waiting = std::make_shared<int>(0);
    pool.submit([&] {
        started.set_value();
        std::this_thread::sleep_for(20ms);  // still running while stop() waits, as above
        finished = true;
    });
    pool.submit([waiting] {});
    started.get_future().wait();
    pool.stop();
    EXPECT_TRUE(finished);
    EXPECT_EQ(waiting.use_count(), 1);
    EXPECT_EQ(pool.threads(), 0u);
}

}  // namespace
}  // namespace pallimor
