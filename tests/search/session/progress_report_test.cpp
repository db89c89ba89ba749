// The progress poll of a search session: counters, the active-thread figure, the take-over of
// published results into the search's front, and real searches polled while they run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "network/watchdog.hpp"
#include "search/core_count.hpp"
#include "search/linear_fitting/fitting_data.hpp"
#include "search/population/island_operations.hpp"
#include "search/scoring/fitness_pair.hpp"
#include "search/session/search_session.hpp"
#include "search/thread_priority.hpp"

namespace {

using namespace fitting_test;
using namespace std::chrono_literals;
using evo::Individual;
using evo::Solution;
using evo::Start_mode;
using Front_item = evo::Search_session::Front_item;

// Wraps one tree as the only equation of a Solution, so that tests can compare genomes with
// `equals` against what the session stored.
Solution solution_of(const Expression& tree) {
    Solution s;
    s.equations.push_back(equation(tree));
    return s;
}

Front_item item_of(const Expression& tree, double score = 1.0, std::int64_t age = 3) {
    return Front_item(Individual<Solution>(solution_of(tree), score, age), 0.0, 0.0);
}

// Installed in SetUp as the processor count source, so the island count never depends on the
// machine that runs the test.
int eight_processors() { return 8; }

// Island steps that do nothing, so that workers run without touching their populations.
constexpr evo::Island_operations idle_steps{
    [](evo::Trainer_population&, math::Rand48&, const evo::Settings&, int, const evo::Stop_request*) {},
    [](Individual<evo::Predictor>& m, math::Rand48&, const evo::Predictor_context&) { return m.score; },
    [](evo::Predictor_population&, math::Rand48&, const evo::Predictor_context&) {},
    [](evo::Predictor_population&, math::Rand48&, const evo::Predictor_context&) {},
    [](evo::Predictor_population&, math::Rand48&, const evo::Predictor_context&) {},
    [](Individual<Solution>& m, math::Rand48&, const evo::Scoring_context&) { return m.score; },
    [](evo::Solution_population&, math::Rand48&, const evo::Scoring_context&) {},
    [](evo::Solution_population&, math::Rand48&, const evo::Scoring_context&) {},
    [](evo::Solution_population&, math::Rand48&, const evo::Scoring_context&) {},
    [](evo::Solution_population&, math::Rand48&, const evo::Scoring_context&) {
        // The update_fronts slot is the only one that takes time. Each island step lasts at least
        // a millisecond, so workers are still running when the test first polls. The two scoring
        // slots hand back the score they were given.
        std::this_thread::sleep_for(1ms);
    },
    [](evo::Trainer_population&, evo::Solution_population&, evo::Predictor_population&, const evo::Settings&, int,
       const evo::Stop_request*) {},
};

class ProgressReport : public ::testing::Test {
protected:
    // `cores_override` of 3 makes set_data build three islands, which the first test reads as
    // `islands[0]` to `islands[2]`.
    void SetUp() override {
        evo::set_worker_priority(evo::Worker_priority::unchanged);
        evo::set_processor_count_source(&eight_processors);
        evo::cores_override = 3;
    }
    // Puts back the default island operations, idle worker priority, the real processor count and
    // no core override, since these are process-wide and would leak into later tests.
    void TearDown() override {
        evo::set_island_operations(nullptr);
        evo::set_worker_priority(evo::Worker_priority::idle);
        evo::set_processor_count_source(nullptr);
        evo::cores_override = 0;
    }
    // 200 rows of y = 2 x0 + 3.
    boost::shared_ptr<evo::Settings> settings = fitting_settings(1, 200, [](int r, int c) { return c == 0 ? r : 2.0 * r + 3.0; });
    Log_record log;
    kx_test::Watchdog watchdog{std::chrono::seconds(120)};
};

// A session without data has no islands and reports zero generations.
TEST_F(ProgressReport, GenerationsAreTheTruncatedMeanAndEvaluationsTheSettingsCounter) {
    evo::Search_session none(log.sink());
    EXPECT_EQ(none.get_progress().generations, 0);

    evo::Search_session session(log.sink());
    session.set_data(settings);
    // Set after set_data, yet reported by the poll. So `evaluations` is read from the shared
    // settings object at each poll.
    settings->evaluations = 1234;
    const struct {
        std::int64_t g0, g1, g2, mean;
    } cases[] = {{10, 11, 12, 11}, {10, 10, 11, 10}, {0, 0, 0, 0}};
    for (const auto& k : cases) {
        session.islands[0].solutions.generation = k.g0;
        session.islands[1].solutions.generation = k.g1;
        session.islands[2].solutions.generation = k.g2;
        session.islands[0].predictors.generation = 1000;  // predictor generations do not count
        const evo::Search_progress p = session.get_progress();
        EXPECT_EQ(p.generations, k.mean);
        EXPECT_EQ(p.evaluations, 1234);
        EXPECT_EQ(p.active_threads, 0);
    }
}

// 150 queued items: the first poll takes 100 and leaves 50, and the second takes the remaining 50.
TEST_F(ProgressReport, APollTakesAtMostHundredItemsOfTheFrontQueue) {
    evo::Search_session session(log.sink());
    session.set_data(settings);
    // Item k models 2 x0 + (k+3) against y = 2 x0 + 3. All items share one complexity and differ
    // only in the constant. The k = 1 model is off by exactly 1, the smallest error, so it
    // dominates the other 149.
    for (int k = 1; k <= 150; ++k) session.front_queue.push(item_of(add(mul(c(2.0), x(0)), c(k + 3.0))));
    session.get_progress();
    EXPECT_EQ(session.front_queue.size(), 50);
    session.get_progress();
    EXPECT_EQ(session.front_queue.size(), 0);
    // Every item was re-scored: of these models of equal complexity the closest alone is left.
    ASSERT_EQ(session.progress.front.items.size(), 1u);
    EXPECT_EQ(session.progress.front.items[0].objectives[0], 1.0);
    // Items taken from the front queue are not passed on to migration.
    EXPECT_EQ(session.migration_queue.size(), 0);
}

// The migration queue is filled to 100 first. The linear-fitting model is still added and makes
// 101, so the session's push does not stop at that size.
TEST_F(ProgressReport, ALinearFittingModelAlsoGoesUnsimplifiedToTheMigrationQueue) {
    evo::Search_session session(log.sink());
    session.set_data(settings);
    for (int k = 0; k < 100; ++k) session.migration_queue.push(Individual<Solution>());
    const Expression fitted = add(add(mul(c(2.0), x(0)), c(3.0)), c(0.0));
    session.linear_fitting.results.push(item_of(fitted, 0.5, 9));
    session.linear_fitting.results.push(item_of(c(1.0)));

    // The queue holds two results and the poll takes only the first. Its score 0.5 and age 9 must
    // survive into both the migrant and the front entry.
    const evo::Search_progress p = session.get_progress();
    EXPECT_EQ(session.linear_fitting.results.size(), 1);  // one model per poll
    ASSERT_EQ(session.migration_queue.size(), 101);
    const Individual<Solution> migrant = session.migration_queue.snapshot().back();
    EXPECT_TRUE(migrant.genome.equals(solution_of(fitted)));
    EXPECT_EQ(migrant.score, 0.5);
    EXPECT_EQ(migrant.age, 9);

    ASSERT_EQ(p.front.items.size(), 1u);
    const Front_item& entered = p.front.items[0];
    EXPECT_FALSE(entered.individual.genome.equals(solution_of(fitted)));  // in its final form
    EXPECT_EQ(entered.individual.score, 0.5);
    EXPECT_EQ(entered.individual.age, 9);
    // The entry's objectives are recomputed from its final genome, not carried over from the zero
    // objectives set by item_of.
    const evo::Fitness_pair f = entered.individual.genome.fitness(*settings, 0);
    EXPECT_EQ(entered.objectives[0], f.error);
    EXPECT_EQ(entered.objectives[1], f.complexity);
}

TEST_F(ProgressReport, AnEqualItemIsRefusedAndReturnedCopiesStayAsTheyWere) {
    evo::Search_session session(log.sink());
    session.set_data(settings);
    // The first model, 2 x0 + 5, has a nonzero error and score 7.0, and it enters the empty front.
    session.front_queue.push(item_of(add(mul(c(2.0), x(0)), c(5.0)), 7.0));
    const evo::Search_progress first = session.get_progress();
    ASSERT_EQ(first.front.items.size(), 1u);

    session.front_queue.push(item_of(add(mul(c(2.0), x(0)), c(5.0)), 1.0));  // same error and complexity
    // Same error and complexity as the entry already there: the newcomer with score 1.0 is turned
    // away and the score 7.0 stays.
    EXPECT_EQ(session.get_progress().front.items[0].individual.score, 7.0);

    // A better model replaces the first in the session, not in the copy returned before.
    session.front_queue.push(item_of(add(mul(c(2.0), x(0)), c(3.0))));
    // 2 x0 + 3 fits exactly with error 0. It displaces the earlier entry, leaving one item on the
    // front.
    const evo::Search_progress later = session.get_progress();
    ASSERT_EQ(later.front.items.size(), 1u);
    EXPECT_EQ(later.front.items[0].objectives[0], 0.0);
    // `first` still shows the old entry after the session's front changed, so get_progress hands
    // back a copy, not a view.
    ASSERT_EQ(first.front.items.size(), 1u);
    EXPECT_EQ(first.front.items[0].individual.score, 7.0);
    EXPECT_GT(first.front.items[0].objectives[0], 0.0);
}

// Four cores give four islands. Offset 1 with stride 1 is not below the stride, so no
// linear-fitting worker is counted among the four active threads.
TEST_F(ProgressReport, ActiveThreadsWhileIslandsRunAndNoneOnceAllHaveEnded) {
    evo::set_island_operations(&idle_steps);
    evo::cores_override = 4;
    evo::Search_session session(log.sink());
    session.set_data(settings);
    session.start(Start_mode::rebuild, 1, 1);  // no linear-fitting worker
    EXPECT_EQ(session.get_progress().active_threads, 4);
    session.signal_stop();
    // signal_stop returns without joining, so the test waits for each worker to finish on its own.
    for (const auto& worker : session.threads)
        while (worker->is_running()) std::this_thread::sleep_for(1ms);
    // Zero once every worker has ended, before stop has joined them. The figure counts running
    // workers, not thread objects.
    EXPECT_EQ(session.get_progress().active_threads, 0);
    session.stop();
    EXPECT_EQ(session.get_progress().active_threads, 0);
    EXPECT_TRUE(log.lines().empty());
}

// Run under the thread sanitizer: the poll reads counters and queues while workers change them.
TEST_F(ProgressReport, CreateStartPollStopAndDestroy200Times) {
    // Offset 0 with stride 1 starts the linear-fitting worker too, so the poll also races with it.
    Runner_scope runner(&work_until_stopped);
    evo::cores_override = 2;
    for (int cycle = 0; cycle < 200; ++cycle) {
        evo::Search_session session(log.sink());
        session.set_data(settings);
        session.start(Start_mode::rebuild, 0, 1);
        for (int poll = 0; poll < 3; ++poll) {
            const evo::Search_progress p = session.get_progress();
            EXPECT_GE(p.generations, 0);
            EXPECT_GE(p.active_threads, 0);
        }
        // Odd cycles skip stop, so the session's destructor must end running workers itself. Even
        // cycles check that a poll after stop still works.
        if (cycle % 2 == 0) session.stop();
        session.get_progress();
    }
    EXPECT_TRUE(log.lines().empty());
}

// The search's own operations on two islands find y = 2 x0 + 3 within 20 seconds, and the
// front's text of the model reads back to the same model.
TEST_F(ProgressReport, RealSearchFindsTheLinearModel) {
    // Two islands. Each poll is 50 ms apart and the whole run is bounded to 20 seconds.
    evo::cores_override = 2;
    evo::Search_session session(log.sink());
    session.set_data(settings);
    session.start(Start_mode::rebuild, 1, 1);  // the islands alone, without the linear-fitting worker
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // `found` points into `p.front.items`. The loop ends right after it is set, before `p` is
    // overwritten again, which keeps the pointer valid for the checks below.
    const Front_item* found = nullptr;
    evo::Search_progress p;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        p = session.get_progress();
        for (const Front_item& item : p.front.items)
            if (item.objectives[0] < 1e-4) found = &item;
    }
    session.stop();
    // The best error is computed only for the failure message, to show how close the search came.
    double best = std::numeric_limits<double>::infinity();
    for (const Front_item& item : p.front.items) best = std::min(best, item.objectives[0]);
    ASSERT_NE(found, nullptr) << "no model within 1e-4 after " << p.generations << " generations; best error " << best
                              << " on a front of " << p.front.items.size();
    Solution read;
    // Writes the model as text and parses it back. The model read back must still meet the 1e-4
    // bound.
    ASSERT_TRUE(read.parse_text(found->individual.genome.to_text(*settings), *settings));
    EXPECT_LT(read.fitness(*settings, 0).error, 1e-4) << found->individual.genome.to_text(*settings);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
