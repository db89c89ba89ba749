// The generation step on one island with recording stand-ins for its operations: the order of
// the calls, the pacing of the predictors, the trainer refresh, the choice of the predictor and
// the ageing of members and front items.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "search/population/generation_step.hpp"
#include "search/settings.hpp"

namespace {

using evo::Individual;
using evo::Predictor;
using evo::Solution;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// What the stand-ins saw, one token per call.
std::vector<std::string> calls;
// Set in SetUp, so predictor_token can map a scoring context's predictor pointer back to a member
// position.
const evo::Coevolution_system* island_under_test = nullptr;

// The position of the predictor a solution is scored on, as a token.
std::string predictor_token(const evo::Scoring_context& c) {
    // Compares addresses, so only a pointer into members itself gets a position; any other
    // non-null pointer shows as "s@?" and null as "s@none".
    const auto& members = island_under_test->predictors.members;
    for (std::size_t k = 0; k < members.size(); ++k)
        if (&members[k].genome == c.predictor) return "s@" + std::to_string(k);
    return c.predictor ? "s@?" : "s@none";
}

// The operations in the order generation_step expects. Each pushes one token, climb and solution
// scoring return the member's score unchanged so the step sees no score change, and none draws
// from the generator.
constexpr evo::Island_operations recording{
    [](evo::Trainer_population&, math::Rand48&, const evo::Settings&, int, const evo::Stop_request*) {
        calls.push_back("top_up");
    },
    [](Individual<Predictor>& m, math::Rand48&, const evo::Predictor_context&) {
        calls.push_back("climb");
        return m.score;
    },
    [](evo::Predictor_population& p, math::Rand48&, const evo::Predictor_context&) {
        calls.push_back("add_predictors");
        // When the population is empty one member is added, so the step that follows has something
        // to score or choose from; the solution add below does the same.
        if (p.members.empty()) p.members.emplace_back(Predictor(), 1.0, 0);
    },
    [](evo::Predictor_population&, math::Rand48&, const evo::Predictor_context&) { calls.push_back("vary_predictors"); },
    [](evo::Predictor_population&, math::Rand48&, const evo::Predictor_context&) { calls.push_back("select_predictors"); },
    [](Individual<Solution>& m, math::Rand48&, const evo::Scoring_context& c) {
        calls.push_back(predictor_token(c));
        return m.score;
    },
    [](evo::Solution_population& s, math::Rand48&, const evo::Scoring_context&) {
        calls.push_back("add_solutions");
        if (s.members.empty()) s.members.emplace_back(Solution(), 1.0, 0);
    },
    [](evo::Solution_population&, math::Rand48&, const evo::Scoring_context&) { calls.push_back("vary_solutions"); },
    [](evo::Solution_population&, math::Rand48&, const evo::Scoring_context&) { calls.push_back("select_solutions"); },
    [](evo::Solution_population&, math::Rand48&, const evo::Scoring_context&) { calls.push_back("update_fronts"); },
    [](evo::Trainer_population&, evo::Solution_population&, evo::Predictor_population&, const evo::Settings&, int,
       const evo::Stop_request*) {
        calls.push_back("update_trainers");
    },
};

// The calls vector and island_under_test are globals, so SetUp resets them for each test.
class GenerationStep : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        island_under_test = &island;
    }
    evo::Settings settings;
    evo::Coevolution_system island{evo::Solution_population(64, 0.015, 0.7), evo::Predictor_population(8, 0.1, 0.5),
                                   evo::Trainer_population()};
    math::Rand48 g{5};
};

// The predictor scores 3, 1, 1 make index 1 the first lowest, so both solutions show "s@1". Every
// member and front item gains one year of age, and both generation counters reach 1.
TEST_F(GenerationStep, CallsInTheirOrderWithTheBestPredictorAndAgesEverything) {
    for (double score : {3.0, 1.0, 1.0}) island.predictors.members.emplace_back(Predictor(), score, 4);
    island.solutions.members.emplace_back(Solution(), 2.0, 7);
    island.solutions.members.emplace_back(Solution(), 2.0, 0);
    island.solutions.raw_front.items.emplace_back(Individual<Solution>(Solution(), 1.0, 3), 1.0, 1.0);
    island.solutions.simplified_front.items.emplace_back(Individual<Solution>(Solution(), 1.0, 5), 1.0, 1.0);
    island.predictors.raw_front.items.emplace_back(Individual<Predictor>(Predictor(), 1.0, 9), 1.0);

    evo::generation_step(island, g, settings, recording);
    EXPECT_EQ(calls, (std::vector<std::string>{"top_up", "climb", "climb", "climb", "add_predictors", "vary_predictors",
                                               "select_predictors", "s@1", "s@1", "add_solutions", "vary_solutions",
                                               "select_solutions", "update_fronts"}));
    EXPECT_EQ(island.predictors.generation, 1);
    EXPECT_EQ(island.solutions.generation, 1);
    EXPECT_EQ(island.predictors.members[0].age, 5);
    EXPECT_EQ(island.predictors.raw_front.items[0].individual.age, 10);
    EXPECT_EQ(island.solutions.members[0].age, 8);
    EXPECT_EQ(island.solutions.members[1].age, 1);
    EXPECT_EQ(island.solutions.raw_front.items[0].individual.age, 4);
    EXPECT_EQ(island.solutions.simplified_front.items[0].individual.age, 6);
    // The step draws nothing itself, so the generator is left exactly as it started.
    EXPECT_EQ(g, math::Rand48(5));  // the step itself draws nothing
}

// The predictors run in steps 1 to 21 and then every second step; the trainers are renewed in
// steps 10, 138 and 266, each after the fronts.
TEST_F(GenerationStep, PredictorsPacedToHalfTheSolutionsAndTrainersEvery128) {
    for (int step = 1; step <= 300; ++step) {
        calls.clear();
        evo::generation_step(island, g, settings, recording);
        // The predictor phase always begins with top_up, so the first token shows whether it ran.
        const bool predictors_ran = calls.front() == "top_up";
        EXPECT_EQ(predictors_ran, step <= 21 || step % 2 == 1) << step;
        // Trainer renewal, when it happens, is the last call and follows update_fronts.
        const bool renewed = calls.back() == "update_trainers";
        EXPECT_EQ(renewed, step == 10 || step == 138 || step == 266) << step;
        if (renewed) {
            EXPECT_EQ(calls[calls.size() - 2], "update_fronts");
        }
    }
    EXPECT_EQ(island.solutions.generation, 300);
    EXPECT_EQ(island.predictors.generation, 160);  // 21 + 139 odd steps from 23 to 299
}

TEST(GenerationStepRules, PacingAndTrainerRefresh) {
    const struct {
        std::int64_t predictors, solutions;
        bool runs;
    } pacing[] = {{0, 0, true}, {20, 20, true}, {21, 21, false}, {10, 0, true}, {11, 0, false}, {21, 22, true}};
    // Every row fits a run exactly when 2 × predictors ≤ 20 + solutions: {21, 22} gives 42 ≤ 42
    // and runs, while {21, 21} gives 42 > 41 and does not.
    for (const auto& c : pacing)
        EXPECT_EQ(evo::runs_predictor_generation(c.predictors, c.solutions), c.runs) << c.predictors << " " << c.solutions;
    // The rows fit gen % 128 == 10: 10, 138 and 266 renew, while 128, 256 and the neighbours 9 and
    // 11 do not.
    for (std::int64_t gen : {10, 138, 266, 128 * 1000 + 10}) EXPECT_TRUE(evo::refreshes_trainers(gen)) << gen;
    for (std::int64_t gen : {0, 9, 11, 128, 256}) EXPECT_FALSE(evo::refreshes_trainers(gen)) << gen;
}

// A later member replaces the choice only when its score is strictly lower. Ties keep the first, a
// NaN in front is never replaced because every comparison with it is false, a NaN behind is
// skipped, and an empty list gives -1.
TEST(GenerationStepRules, ThePredictorChosenIsTheFirstLowestAndNaNNeverReplacesIt) {
    const struct {
        std::vector<double> scores;
        std::ptrdiff_t chosen;
    } cases[] = {
        {{}, -1},           {{2.0, 1.0, 1.0}, 1},  {{NaN, 0.0, -1.0}, 0}, {{3.0, NaN, 1.0}, 2},
        {{1.0, NaN}, 0},    {{inf, 5.0}, 1},       {{-inf, -inf}, 0},     {{inf, NaN, inf}, 0},
    };
    for (const auto& c : cases) {
        std::vector<Individual<Predictor>> members;
        for (double s : c.scores) members.emplace_back(Predictor(), s, 0);
        EXPECT_EQ(evo::choose_predictor(members), c.chosen) << ::testing::PrintToString(c.scores);
    }
}

TEST_F(GenerationStep, WithoutPredictorsSolutionsAreScoredOnNone) {
    // A copy of recording whose add_predictors adds nothing, so the predictor population stays
    // empty through the step.
    const evo::Island_operations adds_no_predictor = [] {
        evo::Island_operations ops = recording;
        ops.add_predictors = [](evo::Predictor_population&, math::Rand48&, const evo::Predictor_context&) {};
        return ops;
    }();
    island.solutions.members.emplace_back(Solution(), 2.0, 0);
    evo::generation_step(island, g, settings, adds_no_predictor);
    // With no predictor to choose, the solution is scored with a null predictor.
    EXPECT_EQ(calls[3], "s@none");
}

}  // namespace

// A client may send an age at the largest value: a generation leaves it there instead of
// overflowing.
TEST(GenerationStepRules, AgesStopAtTheLargestValue) {
    evo::Solution_population population(2, 0.0, 0.0);
    population.members.resize(2);
    population.members[0].age = std::numeric_limits<std::int64_t>::max();
    population.members[1].age = 5;
    // The member already at the largest age keeps it, while the other member still gains one year.
    evo::age_population(population);
    EXPECT_EQ(population.members[0].age, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(population.members[1].age, 6);
}
