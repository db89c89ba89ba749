/*
 * Tests a trainer population: top-up fills it to its target with scored random solutions,
 * candidate_value measures how a candidate trainer spreads the predictors' scores, and update
 * swaps the oldest trainer for a chosen member. The Island fixture builds settings, a seeded
 * generator and a topped-up trainer set. Members and predictors are then drawn from that same
 * generator. The order of these draws fixes every value the tests compare against.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "math/eval/predictor.hpp"
#include "math/model/rand48.hpp"
#include "search/population/individual_order.hpp"
#include "search/population/predictor_context.hpp"
#include "search/population/trainer_population.hpp"
#include "tests/search/population/population_fixture.hpp"

using namespace evo;
using namespace population_test;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

using Members = std::vector<Individual<Solution>>;
using Predictors = std::vector<Individual<Predictor>>;

// Settings is declared before trainers because the constructor's top-up reads it. Predictors are
// randomized against the filled trainer set, so they must be built after construction.
struct Island {
    Settings settings = training_settings({40, 12});
    math::Rand48 g;
    Trainer_population trainers;

    explicit Island(int target = 8, std::uint32_t seed = 17) : g(seed) {
        trainers.target = target;
        trainers.top_up(g, settings, 0);
    }
    Members members(int n) {
        Members out;
        // Each member's age is its index, so a test can tell which member was added from the added
        // trainer's age alone.
        for (int i = 0; i < n; ++i) out.emplace_back(make_random_solution(g, settings), g.uniform01(), i);
        return out;
    }
    Predictors predictors(int n) {
        Predictors out;
        for (int i = 0; i < n; ++i) {
            Predictor p;
            p.randomize(g, Predictor_context{&settings, &trainers, 0});
            out.emplace_back(p, g.uniform01(), i);
        }
        return out;
    }
};

TEST(TrainerPopulation, TopUpAppendsScoredRandomSolutions) {
    // Held trainers stay in front with their score of 9. The rest must match solutions drawn in
    // order from h, which starts from the same seed. With 8 held, nothing is drawn and both
    // generators keep the same state.
    for (int held : {0, 5, 8}) {
        const Settings settings = training_settings({40, 12});
        Trainer_population t;
        t.target = 8;
        math::Rand48 g(3), h(3);
        for (int i = 0; i < held; ++i) t.trainers.emplace_back(scoring_test::solution_of({scoring_test::c(i)}), 9.0, 5);
        t.top_up(g, settings, 1);
        ASSERT_EQ(t.trainers.size(), 8u);
        for (int i = 0; i < 8; ++i) {
            const Individual<Solution>& trainer = t.trainers[static_cast<std::size_t>(i)];
            if (i < held) {
                EXPECT_EQ(trainer.score, 9.0);
                continue;
            }
            const Solution expected = make_random_solution(h, settings);
            EXPECT_EQ(trainer.genome.hash(), expected.hash());
            EXPECT_EQ(trainer.age, 0);
            // The score is the training error for island 1, the island passed to top_up.
            EXPECT_EQ(trainer.score, expected.error_on(settings.training_data, settings, 1));
        }
        EXPECT_EQ(g.state(), h.state()) << held << " held";  // a full set draws nothing
    }
    // With ADD as the only allowed op, top_up is expected to throw std::invalid_argument.
    Settings refusing = training_settings({40});
    refusing.context.equation_contexts[0].allowed_ops = {math::op::ADD};
    Trainer_population t;
    t.target = 2;
    math::Rand48 g(1);
    EXPECT_THROW(t.top_up(g, refusing, 0), std::invalid_argument);
}

TEST(TrainerPopulation, CandidateValueReplacesTheOldestTrainer) {
    // The variance of the first three quarters of the predictors' scores against the trainers
    // with the oldest replaced by the candidate, which keeps its own score.
    Island island;
    const Members members = island.members(4);
    const Predictors predictors = island.predictors(7);
    for (const Individual<Solution>& candidate : members) {
        Trainer_population replaced = island.trainers;
        replaced.trainers.pop_front();
        replaced.trainers.push_back(candidate);
        // This is a running population variance over the first 5 of 7 predictors, since
        // floor(3·7/4) = 5. For scores 1 then 3, the mean goes 1 then 2, and the variance goes 0
        // then 0·1/2 + (3−2)²/1 = 1.
        double count = 0, mean = 0, variance = 0;
        for (std::size_t j = 0; j < 5; ++j) {
            const double x = predictors[j].genome.score_against_trainers(Predictor_context{&island.settings, &replaced, 0});
            mean = (mean * count + x) / (count + 1);
            if (count >= 1) variance = variance * count / (count + 1) + (x - mean) * (x - mean) / count;
            count += 1;
        }
        EXPECT_EQ(island.trainers.candidate_value(predictors, candidate, island.settings, 0), variance);
        EXPECT_GT(variance, 0.0);
    }
    // At most one predictor counted: every value is 0.
    EXPECT_EQ(island.trainers.candidate_value(island.predictors(2), members[0], island.settings, 0), 0.0);
}

TEST(TrainerPopulation, UpdateAddsTheCandidateOfLargestValueAmongTheBestThreeQuarters) {
    for (int n : {64, 3, 1}) {
        Island island(8, 4);  // with 64 members, the largest value of all lies past the best 48
        const Members members = island.members(n);
        Predictors predictors = island.predictors(8);
        const Trainer_population before = island.trainers;

        // The choice written out plainly: candidates are the best floor(3n/4) by score order.
        Members sorted = members;
        // Stable sorts by score give the candidate order and predictor order that update is
        // expected to use.
        sort_individuals(sorted, By_score(), Sort_kind::stable);
        Predictors ordered = predictors;
        sort_individuals(ordered, By_score(), Sort_kind::stable);
        // The fallback is the first member with the lowest score. It is kept when no candidate has
        // a usable value.
        const Individual<Solution>* chosen = &members[0];
        for (const auto& m : members)
            if (chosen->score > m.score) chosen = &m;
        double value = -1, best_of_all = -1;
        std::size_t best_index = 0;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const double d = before.candidate_value(ordered, sorted[i], island.settings, 0);
            // Only the first floor(3n/4) members compete: 48 of 64, 2 of 3, none of 1. A value
            // must be finite, below 1e9 and strictly larger than the best so far, so the first of
            // equal values wins.
            if (i < 3 * sorted.size() / 4 && d > value && std::isfinite(d) && d < 1e9) {
                chosen = &sorted[i];
                value = d;
            }
            // The largest value over all members is tracked only to show that, with 64 members, it
            // lies outside the candidates.
            if (d > best_of_all) {
                best_of_all = d;
                best_index = i;
            }
        }
        if (n == 64) {
            EXPECT_GE(best_index, 48u);
        }

        island.trainers.update(members, predictors, island.settings, 0);
        ASSERT_EQ(island.trainers.trainers.size(), 8u);
        // The oldest trainer (the front) is dropped and the others shift down by one, with the
        // choice appended at the back.
        for (std::size_t t = 0; t < 7; ++t)
            EXPECT_EQ(island.trainers.trainers[t].genome.hash(), before.trainers[t + 1].genome.hash());
        const Individual<Solution>& added = island.trainers.trainers.back();
        EXPECT_EQ(added.genome.hash(), chosen->genome.hash()) << n << " members";
        EXPECT_EQ(added.age, chosen->age);
        EXPECT_EQ(added.score, added.genome.error_on(island.settings.training_data, island.settings, 0));
        // update is expected to leave the predictors in stable score order.
        for (std::size_t j = 0; j < predictors.size(); ++j) EXPECT_EQ(predictors[j].age, ordered[j].age);
    }
}

TEST(TrainerPopulation, UpdateScoresEveryCandidateSetInFull) {
    // The search's evaluation count: each of the 6 candidates' sets (7 kept trainers and the
    // candidate) on each of the best 6 of 8 predictors (32 rows each), then the added trainer on
    // all 52 training rows.
    Island island;
    const Members members = island.members(8);
    Predictors predictors = island.predictors(8);
    const std::int64_t before = island.settings.evaluations;
    island.trainers.update(members, predictors, island.settings, 0);
    // That is 6·6·8·32 = 9216 row evaluations plus 52, for 9268 in total.
    EXPECT_EQ(island.settings.evaluations - before, 6 * 6 * 8 * 32 + 52);
}

TEST(TrainerPopulation, WithoutUsableValuesTheBestMemberByScoreIsAdded) {
    struct Case {
        std::vector<double> scores;
        int predictors;
        std::int64_t expected_age;
    };
    const std::vector<Case> cases = {
        // With at most two predictors every value is 0: the first candidate by score order.
        {{0.7, 0.2, NaN, 0.5}, 2, 1},
        // One trainer: every predictor scores +inf and every value is NaN: the fallback, which
        // never leaves a NaN first member.
        {{0.7, 0.2, NaN, 0.5}, 4, 1},
        {{NaN, 0.2, 0.1}, 4, 0},
    };
    for (const Case& c : cases) {
        // Two predictors run against 8 trainers. Four predictors run against a single trainer,
        // which produces the NaN values.
        Island island(c.predictors == 2 ? 8 : 1);
        Members members = island.members(static_cast<int>(c.scores.size()));
        // Only the scores are overwritten, so ages still equal indices. In the first two cases,
        // the 0.2 member is at index 1.
        for (std::size_t i = 0; i < members.size(); ++i) members[i].score = c.scores[i];
        Predictors predictors = island.predictors(c.predictors);
        island.trainers.update(members, predictors, island.settings, 0);
        EXPECT_EQ(island.trainers.trainers.back().age, c.expected_age);
        // update keeps the set at its target size even through the fallback.
        EXPECT_EQ(island.trainers.trainers.size(), static_cast<std::size_t>(island.trainers.target));
    }
}

}  // namespace
