// The search's threads with real threads: the linear-fitting worker started, stopped and
// destroyed over and over, a running search destroyed, failures inside workers, island workers
// stopped between steps, and the priority the workers give themselves.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "network/watchdog.hpp"
#include "search/core_count.hpp"
#include "search/linear_fitting/fitting_data.hpp"
#include "search/session/evolve_thread.hpp"
#include "search/session/search_session.hpp"
#include "search/session/thread_joiner.hpp"
#include "search/thread_priority.hpp"

namespace {

using namespace fitting_test;
using namespace std::chrono_literals;

// Installed as the processor count source in SetUp, so every test here sees two processors
// whatever the machine has.
int two_processors() { return 2; }

// Shared by the runner functions and the tests; SetUp zeroes both, and the loop in StopThenReturns
// zeroes them again per pass. Being atomic, they can be read on the test thread while a worker
// thread increments them.
std::atomic<int> runs_started{0};
std::atomic<int> runs_ended{0};
// runs_ended rises only after work_until_stopped returns and the 20ms pause, so runs_ended equal
// to 1 right after a destructor or set_data shows that call waited for the whole run.
void work_then_record_end(evo::Linear_fitting_population& worker) {
    ++runs_started;
    work_until_stopped(worker);
    // Long enough that a destructor which did not wait would be caught destroying the worker.
    std::this_thread::sleep_for(20ms);
    ++runs_ended;
}
// Throws straight out of the run; the test expects exactly one log line for it and a session that
// can still be stopped.
void run_out_of_memory(evo::Linear_fitting_population&) {
    ++runs_started;
    throw std::bad_alloc();
}

// A step that ignores the stop request until the test lets it go, as a step whose length a
// client chose can.
std::atomic<bool> let_go{false};
// Polls let_go every millisecond and never reads the worker's stop flag, so the run outlives every
// stop call until the test sets let_go.
void ignore_stop_until_let_go(evo::Linear_fitting_population&) {
    ++runs_started;
    while (!let_go.load()) std::this_thread::sleep_for(1ms);
    ++runs_ended;
}

// A stop that comes before the strategies ends the run while its rows are prepared.
void wait_for_strategies() {
    while (runs_started.load() == 0) std::this_thread::yield();
}

class WorkerThreads : public ::testing::Test {
protected:
    // Workers keep the test thread's priority, and the processor count comes from two_processors;
    // TearDown sets the idle priority back and clears the count source with nullptr.
    void SetUp() override {
        evo::set_worker_priority(evo::Worker_priority::unchanged);
        evo::set_processor_count_source(&two_processors);
        runs_started = 0;
        runs_ended = 0;
    }
    void TearDown() override {
        evo::set_worker_priority(evo::Worker_priority::idle);
        evo::set_processor_count_source(nullptr);
    }
    // Data values come from r * (c + 1), e.g. row 3 with c = 1 gives 6.
    boost::shared_ptr<evo::Settings> settings = fitting_settings(2, 20, [](int r, int c) { return r * (c + 1.0); });
    Log_record log;
};

// A stop given right after the start must end the worker: with an hour's limit a lost stop hangs
// the test until the watchdog fires.
TEST_F(WorkerThreads, StartImmediateStopAndDestruction200Times) {
    kx_test::Watchdog watchdog(60s);
    // Every run in this test is work_until_stopped, so a run ends only through a stop.
    Runner_scope runner(&work_until_stopped);
    for (int cycle = 0; cycle < 200; ++cycle) {
        evo::Search_session session(log.sink());
        session.set_data(settings);
        // Offset 0 is below stride 1, so the start is accepted; the limit 3600 is in seconds,
        // stored as 3600000000 by the same scaling that turns 7 into 7000000 below.
        ASSERT_TRUE(session.start_linear_fitting(0, 1, 3600));
        // Even cycles leave the join to the destructor at the end of the iteration; odd cycles
        // join through stop() and check the worker's flags and thread afterwards.
        if (cycle % 2 == 0) {
            session.signal_stop();  // the destructor joins
        } else {
            session.stop();
            EXPECT_TRUE(session.linear_fitting.stop.load());
            EXPECT_FALSE(session.linear_fitting.running.load());
            EXPECT_FALSE(session.linear_fitting_thread.joinable());
        }
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(WorkerThreads, DestroyingARunningSearchWaitsForItsThreads) {
    kx_test::Watchdog watchdog(60s);
    Runner_scope runner(&work_then_record_end);
    {
        evo::Search_session session(log.sink());
        session.set_data(settings);
        ASSERT_TRUE(session.start_linear_fitting(0, 1, 3600));
        // Makes sure the run has begun before the session leaves scope, so the destructor meets a
        // live worker.
        wait_for_strategies();
    }
    // Only 1 if the destructor waited through the pause in work_then_record_end.
    EXPECT_EQ(runs_ended.load(), 1);
}

TEST_F(WorkerThreads, StopThenReturnsAtOnceAndReportsOnceEveryThreadHasEnded) {
    kx_test::Watchdog watchdog(60s);
    Runner_scope runner(&ignore_stop_until_let_go);
    // Same scenario with the test holding the session and with the test dropping its last
    // shared_ptr, to show the joiner keeps the session alive.
    for (const bool owner_stays : {true, false}) {
        SCOPED_TRACE(owner_stays ? "owner stays" : "owner gone");
        let_go = false;
        runs_started = 0;
        runs_ended = 0;
        auto session = std::make_shared<evo::Search_session>(log.sink());
        session->set_data(settings);
        // Offset 0 and stride 1 also start the linear-fitting worker, whose run here is
        // ignore_stop_until_let_go.
        session->start(evo::Start_mode::rebuild, 0, 1);
        wait_for_strategies();
        std::atomic<int> reports{0};
        // Returns without waiting although the run still blocks on let_go; the checks below show
        // the threads were already handed off.
        session->stop_then([&reports] { ++reports; });
        // Reported once for all batches: a second stop with nothing left to hand over.
        session->stop_then([&reports] { ++reports; });
        EXPECT_TRUE(session->threads.empty());
        EXPECT_FALSE(session->linear_fitting_thread.joinable());
        EXPECT_FALSE(session->running);
        EXPECT_TRUE(session->is_ending());
        std::weak_ptr<evo::Search_session> watched = session;
        // After this reset, only the joiner can still hold the session.
        if (!owner_stays) session.reset();
        // The joiner keeps the session whose worker still runs.
        EXPECT_FALSE(watched.expired());
        EXPECT_EQ(reports.load(), 0);

        let_go = true;
        // Once let_go is set the run ends, the joiner finishes, and both callbacks run, giving the
        // count of 2.
        EXPECT_TRUE(evo::wait_for_joiners(30s));
        EXPECT_EQ(reports.load(), 2);
        EXPECT_EQ(runs_ended.load(), 1);
        // With the owner gone, the joiner held the last reference, so the session is freed once
        // its thread is joined.
        EXPECT_EQ(watched.expired(), !owner_stays);
        if (owner_stays) {
            EXPECT_FALSE(session->is_ending());
            // Nothing is left to wait for: a restart joins nothing.
            session->start(evo::Start_mode::resume, 0, 1);
            session->stop();
        }
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(WorkerThreads, InstallingDataStopsARunningWorkerFirst) {
    kx_test::Watchdog watchdog(60s);
    Runner_scope runner(&work_then_record_end);
    evo::Search_session session(log.sink());
    session.set_data(settings);
    ASSERT_TRUE(session.start_linear_fitting(0, 1, 3600));
    wait_for_strategies();
    // Installing data again must stop and join the running worker before returning, which
    // runs_ended equal to 1 right after shows.
    session.set_data(settings);
    EXPECT_EQ(runs_ended.load(), 1);
    EXPECT_FALSE(session.linear_fitting_thread.joinable());
    EXPECT_FALSE(session.linear_fitting.running.load());
}

TEST_F(WorkerThreads, OutOfMemoryInTheWorkerIsLoggedAndEndsOnlyTheWorker) {
    kx_test::Watchdog watchdog(60s);
    Runner_scope runner(&run_out_of_memory);
    evo::Search_session session(log.sink());
    session.set_data(settings);
    ASSERT_TRUE(session.start_linear_fitting(0, 1, 30));
    wait_for_strategies();
    // The exception already ended the run, so stop() only joins an ended thread.
    session.stop();
    EXPECT_FALSE(session.linear_fitting.running.load());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Linear fitting failed: std::bad_alloc"});
}

TEST_F(WorkerThreads, LinearFittingStartsOnlyWithAnOffsetBelowItsStride) {
    kx_test::Watchdog watchdog(60s);
    const struct {
        int offset, stride;
        // A start is accepted only for 0 <= offset < stride: {2, 3} starts, {2, 2} and {3, 2} do
        // not, {-1, 1} fails on the negative offset, {0, 0} has no stride.
        bool started;
    } cases[] = {{0, 1, true}, {2, 3, true}, {0, 0, false}, {3, 2, false}, {2, 2, false}, {-1, 0, false}, {-1, 1, false}};
    for (const auto& c : cases) {
        Log_record lines;
        evo::Search_session session(lines.sink());
        session.set_data(settings);
        EXPECT_EQ(session.start_linear_fitting(c.offset, c.stride, 7), c.started) << c.offset << "/" << c.stride;
        session.stop();
        if (c.started) {
            EXPECT_EQ(session.linear_fitting.offset, c.offset);
            EXPECT_EQ(session.linear_fitting.stride, c.stride);
            EXPECT_EQ(session.linear_fitting.time_limit, 7000000);
            EXPECT_TRUE(lines.lines().empty());
        } else {
            // A refused start leaves the limit at its initial 60000000 and writes one log line.
            EXPECT_EQ(session.linear_fitting.time_limit, 60000000);  // never ran
            EXPECT_EQ(lines.lines().size(), 1u);
        }
    }
    evo::Search_session without_data(log.sink());
    // Without data no start is accepted, even with a valid offset and stride.
    EXPECT_FALSE(without_data.start_linear_fitting(0, 1, 7));
}

// An island whose step takes a while and counts itself.
struct Slow_island {
    std::atomic<int> steps{0};
    std::atomic<bool> in_step{false};
    std::atomic<bool> fail{false};
    // Advances the generator once per step; in_step is cleared only when a step ends without
    // throwing.
    void step(math::Rand48& g, const evo::Settings&) {
        in_step = true;
        g.next();
        std::this_thread::sleep_for(2ms);
        if (fail) throw std::runtime_error("step failed");
        ++steps;
        in_step = false;
    }
};

TEST_F(WorkerThreads, IslandWorkersLeaveBetweenStepsAndAreJoinedWhenDestroyed) {
    kx_test::Watchdog watchdog(60s);
    Slow_island island;
    {
        evo::Evolve_thread<Slow_island> worker(7);
        worker.start(island, *settings, log.sink());
        while (island.steps.load() < 3) std::this_thread::yield();
        EXPECT_TRUE(worker.is_running());
    }
    // in_step false shows the destructor's join happened between steps, not in the middle of one.
    EXPECT_FALSE(island.in_step.load());
    const int steps = island.steps.load();
    std::this_thread::sleep_for(10ms);
    // No step is counted after 10ms, so the thread really ended.
    EXPECT_EQ(island.steps.load(), steps);

    // The first step now throws before counting, so the failing worker ends after one attempt and
    // logs its message once.
    island.fail = true;
    evo::Evolve_thread<Slow_island> failing(7);
    failing.start(island, *settings, log.sink());
    failing.join();
    EXPECT_FALSE(failing.is_running());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Island worker failed: step failed"});
}

int nice_of_this_thread() {
    // -1 is a valid nice value, so getpriority reports errors only through errno, which is cleared
    // first.
    errno = 0;
    // With a thread id from gettid, getpriority returns the nice value of that one thread on
    // Linux, not of the whole process.
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST_F(WorkerThreads, WorkersLowerOnlyTheirOwnPriority) {
    kx_test::Watchdog watchdog(60s);
    const int own = nice_of_this_thread();
    for (const auto policy : {evo::Worker_priority::idle, evo::Worker_priority::unchanged}) {
        evo::set_worker_priority(policy);
        int seen = 0;
        std::thread worker([&seen] {
            evo::lower_own_thread_priority();
            seen = nice_of_this_thread();
        });
        worker.join();
        // Idle means nice 19, the lowest priority; unchanged keeps the test thread's value.
        EXPECT_EQ(seen, policy == evo::Worker_priority::idle ? 19 : own);
        EXPECT_EQ(nice_of_this_thread(), own);
    }
}

}  // namespace
