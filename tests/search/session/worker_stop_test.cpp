// Stopping workers part-way through their work: a search with the largest predictors ends its
// workers within moments of being stopped, a step given up anywhere leaves its island whole for
// the next, and the linear-fitting worker gives up a model it is scoring.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "math/model/stop_request.hpp"
#include "network/watchdog.hpp"
#include "search/core_count.hpp"
#include "search/linear_fitting/fitting_data.hpp"
#include "search/scoring/fitness_pair.hpp"
#include "search/session/evolve_thread.hpp"
#include "search/session/search_session.hpp"
#include "search/settings.hpp"
#include "search/thread_priority.hpp"
#include "tests/search/scoring/scoring_fixture.hpp"

namespace {

using namespace fitting_test;
using namespace std::chrono_literals;

double sawtooth(int r, int c) { return (r % 17) * 0.25 + c; }

class WorkerStop : public ::testing::Test {
protected:
    void SetUp() override { evo::set_worker_priority(evo::Worker_priority::unchanged); }
    void TearDown() override {
        evo::set_worker_priority(evo::Worker_priority::idle);
        evo::cores_override = 0;
    }
    Log_record log;
};

// With 1,000,000 predictor samples a single step takes minutes; a stop must not wait for it.
// The watchdog ends the program if the workers outlast it.
TEST_F(WorkerStop, SearchWithTheLargestPredictorsEndsItsWorkersSoonAfterAStop) {
    const struct { int rows, islands; } cases[] = {{200, 2}, {100000, 8}};
    for (const auto& c : cases) {
        auto settings = fitting_settings(1, c.rows, sawtooth);
        settings->predictor_samples = evo::max_predictor_samples;
        evo::cores_override = c.islands;
        evo::Search_session session(log.sink());
        session.set_data(settings);
        session.start(evo::Start_mode::rebuild, 0, 1);
        // Stopped once the workers are at work on their first step.
        const auto busy_by = std::chrono::steady_clock::now() + 10s;
        while (settings->evaluations.value() == 0 && std::chrono::steady_clock::now() < busy_by)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
        {
            kx_test::Watchdog watchdog(30s);
            session.stop();
        }
        EXPECT_TRUE(session.threads.empty()) << c.rows << " rows";
        EXPECT_FALSE(session.linear_fitting.running.load()) << c.rows << " rows";
        EXPECT_FALSE(session.running.load());
        // A resumed search carries on from where the stop left its islands.
        session.start(evo::Start_mode::resume, 1, 1);
        std::this_thread::sleep_for(20ms);
        {
            kx_test::Watchdog watchdog(30s);
            session.stop();
        }
    }
    EXPECT_TRUE(log.lines().empty());
}

// What every island must hold between two steps, however the last one ended: trainers scored on
// the training data, predictors of the full size with rows inside their series.
void expect_whole(const evo::Coevolution_system& island, const evo::Settings& settings) {
    ASSERT_LE(island.trainers.trainers.size(), static_cast<std::size_t>(island.trainers.target));
    for (const auto& trainer : island.trainers.trainers)
        EXPECT_TRUE(scoring_test::same_bits(trainer.score,
                                            trainer.genome.error_on(settings.training_data, settings, island.index)));
    const std::size_t entries = static_cast<std::size_t>(settings.predictor_samples / 4);
    for (const auto& member : island.predictors.members) {
        ASSERT_EQ(member.genome.entries.size(), entries);
        for (const evo::Predictor_entry& e : member.genome.entries)
            for (std::int32_t row : e.rows) ASSERT_TRUE(row >= 0 && row < settings.training_data.series[0].row_count());
    }
    // Every item of the simplified front carries the full score of the solution it holds.
    for (const auto& item : island.solutions.simplified_front.items) {
        const evo::Fitness_pair full = item.individual.genome.fitness(settings, island.index);
        EXPECT_TRUE(scoring_test::same_bits(item.objectives[0], full.error));
        EXPECT_TRUE(scoring_test::same_bits(item.objectives[1], full.complexity));
    }
}

// A stop lands at a different moment of a step each time; whatever was under way, the island is
// whole afterwards, and the following steps run on it as on any other.
TEST_F(WorkerStop, StepGivenUpAnywhereLeavesTheIslandWholeForTheNext) {
    kx_test::Watchdog watchdog(300s);
    // More rows than the predictors hold, so that their repeated rows are redrawn through the index.
    auto settings = fitting_settings(2, 3000, sawtooth);
    settings->predictor_samples = 2000;
    evo::cores_override = 1;
    evo::Search_session session(log.sink());
    session.set_data(settings);
    evo::Coevolution_system& island = session.islands.front();
    math::Rand48 g(5);

    evo::Stop_request stop{false};
    const auto begin = std::chrono::steady_clock::now();
    for (int k = 0; k < 3; ++k) island.step(g, *settings, &stop);
    const auto step_time = (std::chrono::steady_clock::now() - begin) / 3;

    int abandoned = 0;
    for (int trial = 0; trial < 24; ++trial) {
        stop = false;
        const auto delay = step_time * (trial % 8) / 8 + std::chrono::microseconds(50 * trial);
        std::thread stopper([&] {
            std::this_thread::sleep_for(delay);
            stop = true;
        });
        try {
            for (int k = 0; k < 4; ++k) island.step(g, *settings, &stop);
        } catch (const evo::Work_abandoned&) {
            ++abandoned;
        }
        stopper.join();
        expect_whole(island, *settings);
        if (HasFatalFailure()) return;
        stop = false;
        for (int k = 0; k < 2; ++k) island.step(g, *settings, &stop);
        expect_whole(island, *settings);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(abandoned, 0);
    EXPECT_GT(island.solutions.generation, 48);
    EXPECT_FALSE(island.solutions.simplified_front.items.empty());
}

// An island whose step works until it sees the stop request, then gives up.
struct Endless_island {
    std::atomic<bool> in_step{false};
    std::atomic<int> ended_steps{0};
    void step(math::Rand48&, const evo::Settings&, const evo::Stop_request* stop) {
        in_step = true;
        while (!evo::stop_requested(stop)) std::this_thread::yield();
        evo::abandon_if_stopped(stop);
        ++ended_steps;
    }
};

TEST_F(WorkerStop, WorkerGivesUpItsStepAtTheRequestAndLogsNothing) {
    kx_test::Watchdog watchdog(60s);
    const auto settings = fitting_settings(1, 10, sawtooth);
    Endless_island island;
    evo::Evolve_thread<Endless_island> worker(3);
    for (int round = 0; round < 3; ++round) {
        island.in_step = false;
        worker.start(island, *settings, log.sink());
        while (!island.in_step.load()) std::this_thread::yield();
        worker.signal_stop();
        worker.join();
        EXPECT_FALSE(worker.is_running());
    }
    EXPECT_EQ(island.ended_steps.load(), 0);
    EXPECT_TRUE(log.lines().empty());
}

// The stop flag is seen while a model is scored on the validation data: the run ends there,
// quietly, with nothing published.
TEST_F(WorkerStop, LinearFittingGivesUpTheModelItIsScoring) {
    auto settings = fitting_settings(3, 400, sawtooth);
    evo::Linear_fitting_population worker;
    prepare(worker, settings);
    worker.stop = true;
    EXPECT_THROW(worker.fit_models(), evo::Work_abandoned);
    EXPECT_TRUE(worker.front.items.empty());

    Runner_scope runner([](evo::Linear_fitting_population& w) {
        w.stop = true;
        w.fit_models();
    });
    Unchanged_priority_scope priority;
    evo::Linear_fitting_population fresh;
    fresh.thread_body(settings, 0, 1, 30, log.sink());
    EXPECT_FALSE(fresh.running.load());
    EXPECT_TRUE(fresh.front.items.empty());
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
