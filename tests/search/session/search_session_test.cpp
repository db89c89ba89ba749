// Installing a search's settings: the islands built from the prototype and numbered, the
// island count, the reset of the linear-fitting worker, and refusals.

#include <gtest/gtest.h>

#include <stdexcept>

#include "search/core_count.hpp"
#include "search/linear_fitting/fitting_data.hpp"
#include "search/session/search_session.hpp"

namespace {

using namespace fitting_test;

// A mutable global so that each case can set the count the source function reports.
int processors = 8;
int test_processor_count() { return processors; }

class SearchSessionData : public ::testing::Test {
protected:
    void SetUp() override { evo::set_processor_count_source(&test_processor_count); }
    void TearDown() override {
        evo::set_processor_count_source(nullptr);
        evo::cores_override = 0;
    }
    boost::shared_ptr<evo::Settings> settings = fitting_settings(1, 10, [](int r, int) { return r; });
};

TEST_F(SearchSessionData, IslandCountFromTheCoresOptionOrTheProcessors) {
    const struct {
        int cores, processors, islands;
    } cases[] = {{0, 8, 8}, {0, 64, 32}, {0, 0, 4}, {0, 301, 4}, {48, 8, 48}, {100, 8, 100}};
    for (const auto& c : cases) {
        evo::cores_override = c.cores;
        processors = c.processors;
        // A session built without a log sink.
        evo::Search_session session;
        session.set_data(settings);
        ASSERT_EQ(session.islands.size(), static_cast<std::size_t>(c.islands)) << c.cores << " " << c.processors;
        for (int i = 0; i < c.islands; ++i) EXPECT_EQ(session.islands[static_cast<std::size_t>(i)].index, i);
    }
}

TEST_F(SearchSessionData, IslandsAreCopiesOfThePrototype) {
    // Three islands, each checked against the prototype's values.
    processors = 3;
    evo::Search_session session;
    session.set_data(settings);
    EXPECT_EQ(session.settings, settings);
    for (const evo::Coevolution_system& island : session.islands) {
        EXPECT_EQ(island.solutions.target, 64);
        EXPECT_EQ(island.solutions.mutation_rate, 0.015);
        EXPECT_EQ(island.solutions.crossover_probability, 0.7);
        // Only the solution population is wired to the session's front and migration queues; the
        // predictor population has neither.
        EXPECT_EQ(island.solutions.front_queue, &session.front_queue);
        EXPECT_EQ(island.solutions.migration_queue, &session.migration_queue);
        EXPECT_EQ(island.solutions.seen.capacity(), 650);
        EXPECT_EQ(island.predictors.target, 8);
        EXPECT_EQ(island.predictors.mutation_rate, 0.1);
        EXPECT_EQ(island.predictors.crossover_probability, 0.5);
        EXPECT_EQ(island.predictors.front_queue, nullptr);
        EXPECT_EQ(island.predictors.migration_queue, nullptr);
        EXPECT_EQ(island.trainers.target, 8);
        EXPECT_TRUE(island.trainers.trainers.empty());
    }
}

TEST_F(SearchSessionData, SecondInstallDiscardsIslandsAndKeepsTheProgressFront) {
    processors = 2;
    evo::Search_session session;
    session.set_data(settings);
    session.islands[1].solutions.members.emplace_back();
    session.islands[1].solutions.generation = 40;
    session.progress.front.insert({evo::Individual<evo::Solution>(), 1.0, 1.0});
    session.linear_fitting.results.push({evo::Individual<evo::Solution>(), 1.0, 1.0});
    session.linear_fitting.offset = 5;
    session.front_queue.push({evo::Individual<evo::Solution>(), 2.0, 2.0});

    auto next = fitting_settings(2, 10, [](int r, int) { return r; });
    // New islands and a cleared linear-fitting worker. The progress front and the queued front
    // item survive the reinstall.
    session.set_data(next);
    EXPECT_EQ(session.settings, next);
    ASSERT_EQ(session.islands.size(), 2u);
    EXPECT_TRUE(session.islands[1].solutions.members.empty());
    EXPECT_EQ(session.islands[1].solutions.generation, 0);
    EXPECT_EQ(session.linear_fitting.results.size(), 0);
    EXPECT_EQ(session.linear_fitting.offset, 0);
    EXPECT_EQ(session.progress.front.items.size(), 1u);
    EXPECT_EQ(session.front_queue.size(), 1);
}

TEST_F(SearchSessionData, RefusalsAndANegativeCoreCount) {
    processors = 2;
    evo::Search_session session;
    session.set_data(settings);
    auto huge = fitting_settings(1, 10, [](int r, int) { return r; });
    huge->solution_ops = evo::max_solution_ops + 1;
    // Both refusals leave the installed settings and both islands untouched.
    EXPECT_THROW(session.set_data(huge), std::invalid_argument);
    EXPECT_THROW(session.set_data(nullptr), std::invalid_argument);
    EXPECT_EQ(session.settings, settings);
    EXPECT_EQ(session.islands.size(), 2u);

    evo::cores_override = -1;
    // Unlike those refusals, a negative core count fails after the old islands were discarded,
    // leaving none.
    EXPECT_THROW(session.set_data(settings), std::length_error);
    EXPECT_TRUE(session.islands.empty());
}

}  // namespace
