// The pool that keeps work off the event loop: a small message is not held up by large ones, nor
// by a small one whose work turns out heavy, a job cancelled in its queue never runs, one
// cancelled while it runs ends at its next cancel point, and a stop ends every job and drops what
// comes after it.

#include "network/off_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "math/cancel_point.hpp"
#include "tests/network/gate.hpp"
#include "tests/network/watchdog.hpp"

namespace {

using namespace std::chrono_literals;
using net::Off_loop_lane;

using kx_test::Gate;

// Spins through cancel points until its job is cancelled; reports how it ended.
void run_until_cancelled(std::promise<bool>& ended) {
    try {
        for (;;) kx::cancel_point();
    } catch (const kx::Job_cancelled&) {
        ended.set_value(true);
    }
}

TEST(OffLoopPool, SmallMessagesPassLargeOnesThatHoldEveryLargeThread) {
    kx_test::Watchdog watchdog{60s};
    Gate large;
    std::promise<void> small_ran;
    // Declared after what its jobs use, so that it stops first.
    net::Off_loop_pool pool;
    for (unsigned k = 0; k < net::off_loop_threads + 3; ++k) pool.post(Off_loop_lane::large, [&] { large.pass(); });
    ASSERT_TRUE(large.wait_for_arrivals(static_cast<int>(net::off_loop_threads)));
    pool.post(Off_loop_lane::small, [&] { small_ran.set_value(); });
    EXPECT_EQ(small_ran.get_future().wait_for(10s), std::future_status::ready);
    large.open();

    EXPECT_EQ(net::lane_for(net::small_message_bytes), Off_loop_lane::small);
    EXPECT_EQ(net::lane_for(net::small_message_bytes + 1), Off_loop_lane::large);
}

// A small message's job that meets heavy work starts again on the large lane, behind the large
// jobs, and leaves the small lane to the others.
TEST(OffLoopPool, HeavyWorkOfASmallMessageMovesToTheLargeLane) {
    kx_test::Watchdog watchdog{60s};
    Gate large, small;
    std::atomic<int> heavy_runs{0};
    std::promise<void> heavy_done;
    net::Off_loop_pool pool;
    for (unsigned k = 0; k < net::off_loop_threads; ++k) pool.post(Off_loop_lane::large, [&] { large.pass(); });
    ASSERT_TRUE(large.wait_for_arrivals(static_cast<int>(net::off_loop_threads)));

    const auto heavy = pool.post(Off_loop_lane::small, [&] {
        ++heavy_runs;
        // Work announced in parts adds up: the third half is too much for the small lane.
        for (int k = 0; k < 3; ++k) kx::heavy_work_ahead(kx::light_work_steps / 2);
        heavy_done.set_value();
    });
    for (int k = 0; heavy->lane() != Off_loop_lane::large && k < 1000; ++k) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(heavy->lane(), Off_loop_lane::large);
    // Every small thread is free while the heavy job waits for a large one.
    for (unsigned k = 0; k < net::off_loop_threads; ++k) pool.post(Off_loop_lane::small, [&] { small.pass(); });
    EXPECT_TRUE(small.wait_for_arrivals(static_cast<int>(net::off_loop_threads), 10s));
    EXPECT_EQ(heavy_runs.load(), 1);

    small.open();
    large.open();
    ASSERT_EQ(heavy_done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(heavy_runs.load(), 2);
    // Outside the pool no work is too heavy.
    EXPECT_NO_THROW(kx::heavy_work_ahead(~std::uint64_t{0}));
}

// A small job cancelled before it finds its work heavy runs again at once where it ran, and ends
// at its first cancel point rather than waiting for the large lane.
TEST(OffLoopPool, HeavyJobCancelledMeanwhileEndsWhereItRan) {
    kx_test::Watchdog watchdog{60s};
    Gate large;
    std::promise<net::Off_loop_ticket> ticket;
    std::shared_future<net::Off_loop_ticket> own = ticket.get_future().share();
    std::atomic<int> runs{0};
    std::promise<bool> ended;
    net::Off_loop_pool pool;
    for (unsigned k = 0; k < net::off_loop_threads; ++k) pool.post(Off_loop_lane::large, [&] { large.pass(); });
    ASSERT_TRUE(large.wait_for_arrivals(static_cast<int>(net::off_loop_threads)));
    ticket.set_value(pool.post(Off_loop_lane::small, [&, own] {
        if (++runs == 1) {
            own.get()->cancel();
            kx::heavy_work_ahead(~std::uint64_t{0});
        }
        run_until_cancelled(ended);
    }));
    auto done = ended.get_future();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(done.get());
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(own.get()->lane(), Off_loop_lane::small);
    large.open();
}

TEST(OffLoopPool, CancelTakesAQueuedJobOutAndEndsARunningOne) {
    kx_test::Watchdog watchdog{60s};
    std::promise<bool> running_ended;
    std::promise<void> running_started;
    std::atomic<bool> queued_ran{false};
    std::promise<void> next;
    net::Off_loop_pool pool(1);
    const auto running = pool.post(Off_loop_lane::small, [&] {
        running_started.set_value();
        run_until_cancelled(running_ended);
    });
    running_started.get_future().wait();

    // Queued behind it: dropped by its cancel, with what it holds, and never run.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watched = held;
    const auto queued = pool.post(Off_loop_lane::small, [&queued_ran, held] { queued_ran = true; });
    held.reset();
    EXPECT_TRUE(queued->cancel());
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(queued->cancelled());

    EXPECT_FALSE(running->cancel());
    EXPECT_TRUE(running_ended.get_future().get());
    // The lane serves its next job afterwards; the cancelled one never ran.
    pool.post(Off_loop_lane::small, [&] { next.set_value(); });
    EXPECT_EQ(next.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(queued_ran);
}

TEST(OffLoopPool, StopEndsRunningJobsDropsQueuedOnesAndRefusesNewOnes) {
    kx_test::Watchdog watchdog{60s};
    std::promise<bool> ended[2];
    std::promise<void> started[2];
    std::atomic<int> late_runs{0};
    net::Off_loop_pool pool(1);
    for (int k = 0; k < 2; ++k)
        pool.post(k == 0 ? Off_loop_lane::small : Off_loop_lane::large, [&, k] {
            started[k].set_value();
            run_until_cancelled(ended[k]);
        });
    for (auto& s : started) s.get_future().wait();
    const auto queued = pool.post(Off_loop_lane::large, [&] { ++late_runs; });

    EXPECT_TRUE(pool.stop(10s));
    for (auto& e : ended) EXPECT_TRUE(e.get_future().get());
    EXPECT_TRUE(queued->cancelled());
    const auto refused = pool.post(Off_loop_lane::small, [&] { ++late_runs; });
    EXPECT_TRUE(refused->cancelled());
    EXPECT_TRUE(refused->cancel());
    EXPECT_EQ(late_runs, 0);
}

}  // namespace
