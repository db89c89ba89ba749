// A search session running its islands on real worker threads, with stand-in operations that
// record what each island's step calls: the seeds of the workers, the linear-fitting start, stop
// and pause, resume and rebuild, the step order under threads, and a long start, pause, resume
// and destroy cycle for the thread sanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "math/model/clock_seed.hpp"
#include "network/watchdog.hpp"
#include "search/core_count.hpp"
#include "search/linear_fitting/fitting_data.hpp"
#include "search/population/island_operations.hpp"
#include "search/session/search_session.hpp"
#include "search/thread_priority.hpp"

namespace {

using namespace fitting_test;
using namespace std::chrono_literals;
using evo::Individual;
using evo::Solution;
using evo::Start_mode;

// Sizes every per-island array below. No test here runs more than four islands, since a higher
// island index would fall outside these arrays.
constexpr int max_islands = 4;
// Steps whose calls are recorded, per island.
constexpr int recorded_steps = 150;

std::array<std::atomic<std::int64_t>, max_islands> steps;  // steps ended, per island
std::atomic<int> in_step{0};                                // islands inside a step right now
std::atomic<int> step_sleep_ms{0};                          // how long each step takes
// Guards `calls`, which every worker appends to. The step counters beside it are atomics and need
// no lock.
std::mutex calls_mutex;
std::array<std::vector<std::string>, max_islands> calls;

// Stops recording once an island has ended `recorded_steps` steps, so long runs keep the logs
// bounded. The check reads the atomic before taking the lock.
void record(int island, const char* call) {
    if (steps[static_cast<std::size_t>(island)].load() >= recorded_steps) return;
    std::lock_guard<std::mutex> lock(calls_mutex);
    calls[static_cast<std::size_t>(island)].push_back(call);
}

// Stand-ins that draw nothing, keep two solutions and one predictor, pass migrants through the
// migration queue and publish front items, as the real operations do between islands.
constexpr evo::Island_operations stand_ins{
    [](evo::Trainer_population&, math::Rand48&, const evo::Settings&, int i, const evo::Stop_request*) {
        record(i, "top_up");
    },
    [](Individual<evo::Predictor>& m, math::Rand48&, const evo::Predictor_context& c) {
        record(c.island_index, "climb");
        return m.score;
    },
    [](evo::Predictor_population& p, math::Rand48&, const evo::Predictor_context& c) {
        record(c.island_index, "add_predictors");
        // Keeps exactly one predictor. So from the second predictor phase on, one `climb` is
        // recorded per phase.
        if (p.members.empty()) p.members.emplace_back(evo::Predictor(), 1.0, 0);
    },
    [](evo::Predictor_population&, math::Rand48&, const evo::Predictor_context& c) { record(c.island_index, "vary_predictors"); },
    [](evo::Predictor_population&, math::Rand48&, const evo::Predictor_context& c) { record(c.island_index, "select_predictors"); },
    [](Individual<Solution>& m, math::Rand48&, const evo::Scoring_context& c) {
        record(c.island_index, "score");
        return m.score;
    },
    [](evo::Solution_population& s, math::Rand48&, const evo::Scoring_context& c) {
        // `in_step` rises here and falls at the end of update_fronts. It counts islands between
        // those two calls, and tests wait on it to know every island is mid-step.
        ++in_step;
        if (const int ms = step_sleep_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        record(c.island_index, "add_solutions");
        Individual<Solution> immigrant;
        // An immigrant is adopted only into an empty population, which happens in the island's
        // first step. Later pops are discarded.
        if (s.migration_queue && s.migration_queue->try_pop(immigrant) && s.members.empty())
            s.members.push_back(std::move(immigrant));
        while (s.members.size() < 2) s.members.emplace_back(Solution(), 1.0, 0);
        // Each step sends the first member out while the shared queue holds fewer than 100, so the
        // queue cannot grow without bound.
        if (s.migration_queue && s.migration_queue->size() < 100) s.migration_queue->push(s.members.front());
    },
    [](evo::Solution_population&, math::Rand48&, const evo::Scoring_context& c) { record(c.island_index, "vary_solutions"); },
    [](evo::Solution_population&, math::Rand48&, const evo::Scoring_context& c) { record(c.island_index, "select_solutions"); },
    [](evo::Solution_population& s, math::Rand48&, const evo::Scoring_context& c) {
        record(c.island_index, "update_fronts");
        // Publishes a front item with objectives 1.0 and 2.0, under the same cap of 100.
        if (s.front_queue && s.front_queue->size() < 100) s.front_queue->push({s.members.front(), 1.0, 2.0});
        // Counted last, so `steps` equals the island's completed steps. Tests compare it with
        // `solutions.generation` once the workers have stopped.
        ++steps[static_cast<std::size_t>(c.island_index)];
        --in_step;
    },
    [](evo::Trainer_population&, evo::Solution_population&, evo::Predictor_population&, const evo::Settings&, int i,
       const evo::Stop_request*) {
        record(i, "update_trainers");
    },
};

// With this clock seed source the session generator starts from seed 1, matching `reference` in
// the seeding test.
std::uint32_t seed_one(const math::Rand48&) { return 1; }
int eight_processors() { return 8; }

// Polls every millisecond and has no timeout of its own. A condition that never holds keeps the
// test waiting.
void wait_until(const std::function<bool()>& done) {
    while (!done()) std::this_thread::sleep_for(1ms);
}

bool all_ended(evo::Search_session& session) {
    for (const auto& worker : session.threads)
        if (worker->is_running()) return false;
    return true;
}

// Starts from INT64_MAX, which is also the result for zero islands.
std::int64_t fewest_steps(int islands) {
    std::int64_t least = INT64_MAX;
    for (int i = 0; i < islands; ++i) least = std::min(least, steps[static_cast<std::size_t>(i)].load());
    return least;
}

class SearchRun : public ::testing::Test {
protected:
    // The counters and call logs are globals shared by all tests, so each test starts them from
    // zero.
    void SetUp() override {
        evo::set_worker_priority(evo::Worker_priority::unchanged);
        evo::set_processor_count_source(&eight_processors);
        evo::set_island_operations(&stand_ins);
        evo::cores_override = 2;
        for (auto& s : steps) s = 0;
        for (auto& c : calls) c.clear();
        in_step = 0;
        step_sleep_ms = 0;
    }
    void TearDown() override {
        evo::set_island_operations(nullptr);
        evo::set_worker_priority(evo::Worker_priority::idle);
        evo::set_processor_count_source(nullptr);
        math::set_clock_seed_source(nullptr);
        evo::cores_override = 0;
    }
    // Ten rows in which every column holds the row number.
    boost::shared_ptr<evo::Settings> settings = fitting_settings(1, 10, [](int r, int) { return r; });
    Log_record log;
    kx_test::Watchdog watchdog{std::chrono::seconds(120)};
};

TEST_F(SearchRun, WorkersAreSeededInIslandOrderFromTheSessionGenerator) {
    math::set_clock_seed_source(&seed_one);
    evo::cores_override = 3;
    evo::Search_session session(log.sink());
    session.set_data(settings);
    math::Rand48 reference(1);
    std::vector<std::uint32_t> expected;
    // Six draws from seed 1: three for the rebuild's workers and three for the resume's.
    for (int k = 0; k < 6; ++k) expected.push_back(reference.next());
    // Pins the first three values of the reference sequence, so the comparisons below rest on
    // known numbers.
    ASSERT_EQ(std::vector<std::uint32_t>(expected.begin(), expected.begin() + 3),
              (std::vector<std::uint32_t>{89400484, 976015093, 1792756325}));

    for (const Start_mode mode : {Start_mode::rebuild, Start_mode::resume}) {
        session.start(mode, 0, 0);
        session.signal_stop();
        wait_until([&] { return all_ended(session); });
        ASSERT_EQ(session.threads.size(), 3u);
        // Resume draws fresh seeds rather than reusing the rebuild's, so its workers take the
        // fourth to sixth values.
        const std::size_t first = mode == Start_mode::rebuild ? 0 : 3;
        // The stand-ins draw nothing, so each worker's generator still holds its seed.
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(session.threads[i]->generator, math::Rand48(expected[first + i])) << i;
    }
    EXPECT_EQ(session.generator, reference);
}

TEST_F(SearchRun, LinearFittingStartsOnlyForAnOffsetFromZeroBelowTheStride) {
    Runner_scope runner(&work_until_stopped);
    const struct {
        int offset, stride;
        bool started;
        std::size_t log_lines;
    } cases[] = {{0, 0, false, 0}, {3, 2, false, 0}, {0, 1, true, 0}, {-1, 0, false, 1}};
    for (const auto& c : cases) {
        Log_record lines;
        evo::Search_session session(lines.sink());
        session.set_data(settings);
        session.start(Start_mode::rebuild, c.offset, c.stride);
        EXPECT_EQ(session.linear_fitting_thread.joinable(), c.started) << c.offset << "/" << c.stride;
        session.stop();
        if (c.started) {
            EXPECT_EQ(session.linear_fitting.offset, c.offset);
            EXPECT_EQ(session.linear_fitting.stride, c.stride);
            // A worker that ran leaves `time_limit` at 30000000, while one that never started
            // keeps 60000000.
            EXPECT_EQ(session.linear_fitting.time_limit, 30000000);
        } else {
            EXPECT_EQ(session.linear_fitting.time_limit, 60000000);  // never ran
        }
        EXPECT_EQ(lines.lines().size(), c.log_lines) << c.offset << "/" << c.stride;
    }
}

TEST(LinearFittingShare, SumsInSixtyFourBitsAndNeverDividesByZero) {
    const struct {
        int offset, stride;
        std::int64_t n;
        bool fits;
    } cases[] = {{0, 1, 1, true},       {1, 3, 2, true},       {1, 3, 3, false},
                 {0, 0, 1, false},      {-1, 0, 1, false},     {INT_MAX - 1, INT_MAX, 1, true},
                 {INT_MAX - 1, INT_MAX, 2, false}, {INT_MAX - 1, INT_MAX, INT_MAX + std::int64_t{1}, true}};
    for (const auto& c : cases) EXPECT_EQ(evo::in_share(c.offset, c.stride, c.n), c.fits) << c.offset << " " << c.n;
}

TEST_F(SearchRun, StartWithoutSettingsIsRefusedAndStartsNothing) {
    evo::Search_session session(log.sink());
    // The generator must be unchanged after the refusal, so refusal happens before any seed is
    // drawn.
    const math::Rand48 before = session.generator;
    EXPECT_THROW(session.start(Start_mode::rebuild, 0, 1), std::logic_error);
    EXPECT_TRUE(session.threads.empty());
    EXPECT_FALSE(session.running.load());
    EXPECT_FALSE(session.linear_fitting_thread.joinable());
    EXPECT_EQ(session.generator, before);
}

TEST_F(SearchRun, SignalStopReturnsAtOnceAndStopWaitsForEveryWorker) {
    evo::cores_override = 4;
    step_sleep_ms = 300;
    evo::Search_session session(log.sink());
    session.set_data(settings);
    session.start(Start_mode::rebuild, 1, 1);
    // Each step sleeps 300 ms, so all four islands are inside a step when the stop is signalled.
    wait_until([] { return in_step.load() == 4; });

    const auto before = std::chrono::steady_clock::now();
    session.signal_stop();
    // 50 ms is well under the 300 ms step, so signal_stop cannot be waiting for any worker.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms);
    EXPECT_FALSE(session.running.load());
    EXPECT_EQ(session.threads.size(), 4u);

    session.stop();
    // Zero after stop means every step that had begun reached update_fronts before its worker was
    // joined.
    EXPECT_EQ(in_step.load(), 0);
    EXPECT_TRUE(session.threads.empty());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(session.islands[static_cast<std::size_t>(i)].solutions.generation, steps[static_cast<std::size_t>(i)].load());
    EXPECT_TRUE(log.lines().empty());
}

// New data, or the end of the search, while every island is inside a step: the workers are
// joined before the islands they step are replaced or destroyed.
TEST_F(SearchRun, InstallingDataAndDestructionWaitForIslandsInTheirStep) {
    evo::cores_override = 3;
    step_sleep_ms = 50;
    // A second settings object different from the first, so that `session.settings` shows which
    // one is installed.
    auto next = fitting_settings(2, 10, [](int r, int) { return r; });
    {
        evo::Search_session session(log.sink());
        session.set_data(settings);
        session.start(Start_mode::rebuild, 1, 1);
        wait_until([] { return in_step.load() == 3; });
        session.set_data(next);
        // set_data joined the workers before replacing the islands: no island is left mid-step.
        EXPECT_EQ(in_step.load(), 0);
        EXPECT_TRUE(session.threads.empty());
        EXPECT_FALSE(session.running.load());
        EXPECT_EQ(session.settings, next);
        ASSERT_EQ(session.islands.size(), 3u);
        for (const evo::Coevolution_system& island : session.islands) {
            EXPECT_EQ(island.solutions.generation, 0);
            EXPECT_TRUE(island.solutions.members.empty());
        }

        session.start(Start_mode::rebuild, 1, 1);
        wait_until([] { return in_step.load() == 3; });
    }
    EXPECT_EQ(in_step.load(), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SearchRun, ResumeKeepsTheIslandsAndRebuildStartsFromNothing) {
    evo::Search_session session(log.sink());
    session.set_data(settings);
    session.start(Start_mode::rebuild, 1, 1);
    wait_until([] { return fewest_steps(2) >= 5; });
    session.signal_stop();
    wait_until([&] { return all_ended(session); });
    std::array<std::int64_t, 2> paused_at{};
    for (std::size_t i = 0; i < 2; ++i) {
        paused_at[i] = session.islands[i].solutions.generation;
        EXPECT_EQ(paused_at[i], steps[i].load());
        EXPECT_EQ(session.islands[i].solutions.members.size(), 2u);
    }
    // Age of the first member at the pause, compared after the resume to show the same members
    // aged on.
    const std::int64_t oldest = session.islands[0].solutions.members[0].age;
    // Inserted while paused. A resume keeps it (count 1), and the later rebuild empties it.
    session.islands[0].solutions.seen.insert(Solution(), 0);

    session.start(Start_mode::resume, 1, 1);
    // `steps` is not reset, so both islands must run three steps past where they paused.
    wait_until([&] { return fewest_steps(2) >= paused_at[0] + 3 && fewest_steps(2) >= paused_at[1] + 3; });
    session.stop();
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(session.islands[i].solutions.generation, steps[i].load());
    EXPECT_GT(session.islands[0].solutions.members[0].age, oldest);
    EXPECT_EQ(session.islands[0].solutions.seen.count(), 1);

    // A new search: everything the old one left is gone before its first step.
    session.islands[1].solutions.raw_front.items.emplace_back(Individual<Solution>(), 1.0, 1.0);
    session.progress.front.insert({Individual<Solution>(), 1.0, 1.0});
    session.progress.generations = 9;
    settings->evaluations = 77;
    for (auto& s : steps) s = 0;
    session.start(Start_mode::rebuild, 1, 1);
    wait_until([] { return fewest_steps(2) >= 2; });
    session.stop();
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(session.islands[i].solutions.generation, steps[i].load());
    EXPECT_TRUE(session.islands[1].solutions.raw_front.items.empty());
    EXPECT_EQ(session.islands[0].solutions.seen.count(), 0);
    EXPECT_TRUE(session.progress.front.items.empty());
    EXPECT_EQ(session.progress.generations, 0);
    EXPECT_EQ(settings->evaluations.value(), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SearchRun, ResetEmptiesIslandsQueuesProgressAndTheEvaluationCounter) {
    evo::Search_session session(log.sink());
    session.set_data(settings);
    session.start(Start_mode::rebuild, 1, 1);
    wait_until([] { return fewest_steps(2) >= 3; });
    settings->evaluations = 5;
    // Called while workers run, so reset must join them before emptying the islands.
    session.reset();
    EXPECT_TRUE(session.threads.empty());
    EXPECT_FALSE(session.running.load());
    for (const evo::Coevolution_system& island : session.islands) {
        EXPECT_TRUE(island.solutions.members.empty());
        EXPECT_TRUE(island.predictors.members.empty());
        EXPECT_EQ(island.solutions.generation, 0);
        EXPECT_EQ(island.predictors.generation, 0);
        // Island state after reset matches a fresh install, including queue pointers into this
        // session.
        EXPECT_EQ(island.solutions.seen.capacity(), 650);
        EXPECT_TRUE(island.trainers.trainers.empty());
        EXPECT_EQ(island.trainers.target, 8);
        EXPECT_EQ(island.solutions.front_queue, &session.front_queue);
    }
    EXPECT_EQ(session.front_queue.size(), 0);
    EXPECT_EQ(session.migration_queue.size(), 0);
    EXPECT_EQ(settings->evaluations.value(), 0);
}

// The calls of each island's first steps, on real threads, against the rules: predictors in
// steps 1 to 21 and then every second step, trainers renewed in steps 10 and 138.
TEST_F(SearchRun, EachIslandStepsInTheFixedOrder) {
    for (int cores = 1; cores <= max_islands; ++cores) {
        evo::cores_override = cores;
        for (auto& s : steps) s = 0;
        for (auto& c : calls) c.clear();
        {
            evo::Search_session session(log.sink());
            session.set_data(settings);
            session.start(Start_mode::rebuild, 1, 1);
            wait_until([&] { return fewest_steps(cores) >= recorded_steps; });
        }
        for (int i = 0; i < cores; ++i) {
            std::vector<std::string> expected;
            std::size_t predictors = 0, solutions = 0;
            for (int step = 1; step <= recorded_steps; ++step) {
                // Predictor phase in steps 1 to 21 and in each odd step after. Step 22 has none
                // and step 23 has one.
                if (step <= 21 || step % 2 == 1) {
                    expected.push_back("top_up");
                    // `climb` runs once per predictor kept from the previous phase: none in step
                    // 1, one after that.
                    expected.insert(expected.end(), predictors, "climb");
                    expected.insert(expected.end(), {"add_predictors", "vary_predictors", "select_predictors"});
                    predictors = 1;
                }
                // Likewise `score` runs once per member: none in step 1, two afterwards.
                expected.insert(expected.end(), solutions, "score");
                expected.insert(expected.end(), {"add_solutions", "vary_solutions", "select_solutions", "update_fronts"});
                solutions = 2;
                if (step == 10 || step == 138) expected.push_back("update_trainers");
            }
            std::vector<std::string> seen = calls[static_cast<std::size_t>(i)];
            ASSERT_GE(seen.size(), expected.size()) << cores << " cores, island " << i;
            // Only the first `recorded_steps` steps are compared.
            seen.resize(expected.size());
            EXPECT_EQ(seen, expected) << cores << " cores, island " << i;
        }
    }
    EXPECT_TRUE(log.lines().empty());
}

// The search's own operations on real threads: every island keeps its populations at their
// targets, fills its trainers and paces its predictors.
TEST_F(SearchRun, TheSearchsOwnOperationsRunEndToEnd) {
    evo::set_island_operations(nullptr);
    // Resized to one entry before set_data, so every island's random equations draw on a single
    // option.
    settings->function_options.resize(1);  // the operators random equations draw from
    evo::Search_session session(log.sink());
    session.set_data(settings);
    session.start(Start_mode::rebuild, 1, 1);
    wait_until([&] {
        // A log line ends the wait early, so a failing worker does not hang the test.
        if (!log.lines().empty()) return true;  // a worker failed
        for (const evo::Coevolution_system& island : session.islands)
            if (island.solutions.generation < 30) return false;
        return true;
    });
    session.stop();
    // The stop may have cut a step short; one whole step more brings every island to a step's end.
    for (evo::Coevolution_system& island : session.islands) {
        math::Rand48 g(1);
        // Each island is stepped directly on this thread, since the workers are joined.
        island.step(g, *settings);
    }
    for (const evo::Coevolution_system& island : session.islands) {
        EXPECT_EQ(island.solutions.members.size(), 64u);
        EXPECT_EQ(island.predictors.members.size(), 8u);
        EXPECT_EQ(island.trainers.trainers.size(), 8u);
        const std::int64_t q = island.solutions.generation;
        // Predictor generations follow the solution generation q: 21 steps, then one per odd step.
        // For q = 31, steps 23 to 31 give 5 and the total is 26. For q = 32 it is also 26.
        EXPECT_EQ(island.predictors.generation, 21 + (q - 21) / 2) << q;
    }
    // gtest streams the message only on failure, so `front()` is called only when the log is not
    // empty.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// Run under the thread sanitizer: workers, the linear-fitting worker, the queues the islands
// share and the counters read while they run.
TEST_F(SearchRun, StartPauseResumeAndDestroy100Times) {
    Runner_scope runner(&work_until_stopped);
    for (int cycle = 0; cycle < 100; ++cycle) {
        evo::Search_session session(log.sink());
        session.set_data(settings);
        // Offset 0 with stride 1 also starts the linear-fitting worker.
        session.start(Start_mode::rebuild, 0, 1);
        std::int64_t read = 0;
        for (const evo::Coevolution_system& island : session.islands) read += island.solutions.generation;
        EXPECT_GE(read, 0);
        EXPECT_TRUE(session.running.load());
        session.signal_stop();
        // Resume follows signal_stop without waiting, so start must cope with workers still
        // ending. Odd cycles end stopped; even ones are destroyed while running.
        session.start(Start_mode::resume, 0, 1);
        if (cycle % 2 == 1) session.signal_stop();
    }
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
