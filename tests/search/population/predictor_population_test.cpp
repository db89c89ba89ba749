// The predictor population's generation operations: fresh random members in every generation,
// the rare re-seeding draw that predictors still take, children scored against the trainers, and
// the duplicate test of selection over every field of every entry.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "math/model/rand48.hpp"
#include "search/population/genome_identity.hpp"
#include "search/population/population.hpp"
#include "tests/search/population/population_fixture.hpp"

namespace {

using namespace population_test;
using evo::Individual;
using evo::Predictor;

const double inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

class PredictorPopulation : public ::testing::Test {
protected:
    evo::Predictor_context context() const { return {&settings, &trainers, 0}; }
    // A population of the island's predictor sizes holding count random members scored stale.
    evo::Predictor_population filled(int count, double stale_score, double rate, double crossover) {
        evo::Predictor_population p{8, rate, crossover};
        math::Rand48 draws(3);
        for (int k = 0; k < count; ++k) {
            Individual<Predictor> m(Predictor(), stale_score, k);
            m.genome.randomize(draws, context());
            p.members.push_back(m);
        }
        return p;
    }
    evo::Settings settings = training_settings({40, 12});
    evo::Trainer_population trainers = constant_trainers({0, 2, 3, 5, 6}, {2.5, 1.25, 1.0, 1.75, 2.25});
};

TEST_F(PredictorPopulation, EveryGenerationAppendsAtLeastOneRandomPredictor) {
    const struct {
        int members;
        std::size_t after;
    } cases[] = {{0, 8}, {5, 8}, {8, 9}, {12, 13}};
    for (const auto& k : cases) {
        evo::Predictor_population p = filled(k.members, 1.0, 0.1, 0.5);
        p.generation = 5;
        math::Rand48 g(17);
        p.add_new_members(g, context());
        ASSERT_EQ(p.members.size(), k.after) << k.members;
        const Individual<Predictor>& fresh = p.members.back();
        EXPECT_EQ(fresh.age, 0);
        EXPECT_EQ(fresh.genome.size(), 8u);  // 32 samples, four rows an entry
        EXPECT_EQ(fresh.score, fresh.genome.score_against_trainers(context()));
    }
}

// Predictors have no front to re-seed from, but the draw of the every-1024th generation is
// still taken, so the generator's sequence is the same as on the solution side.
TEST_F(PredictorPopulation, TheReseedingDrawIsTakenEvery1024Generations) {
    for (const std::int64_t generation : {0, 1024, 2048}) {
        evo::Predictor_population drawn = filled(8, 1.0, 0.1, 0.5);
        drawn.generation = generation;
        math::Rand48 g(17);
        drawn.add_new_members(g, context());

        evo::Predictor_population plain = filled(8, 1.0, 0.1, 0.5);
        plain.generation = generation + 1;
        math::Rand48 shifted(17);
        shifted.next();
        plain.add_new_members(shifted, context());

        EXPECT_EQ(g, shifted) << generation;
        ASSERT_EQ(drawn.members.size(), plain.members.size());
        EXPECT_TRUE(evo::Genome_identity<Predictor>::equal(drawn.members.back().genome, plain.members.back().genome));
    }
}

TEST_F(PredictorPopulation, WithoutMutationOrCrossoverAChildIsACopyScoredAgainstTheTrainers) {
    evo::Predictor_population p = filled(3, inf, 0.0, 0.0);
    const evo::Predictor_population before = p;
    math::Rand48 g(17);
    p.vary(g, context());
    math::Rand48 three_draws(17);
    for (int k = 0; k < 3; ++k) three_draws.next();
    EXPECT_EQ(g, three_draws);  // one crossover draw per parent, nothing else

    // Each copy scores better than its parent's stale +inf and takes its place.
    ASSERT_EQ(p.members.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(evo::Genome_identity<Predictor>::equal(p.members[k].genome, before.members[k].genome));
        EXPECT_EQ(p.members[k].score, before.members[k].genome.score_against_trainers(context()));
        EXPECT_EQ(p.members[k].age, before.members[k].age);
    }
}

TEST_F(PredictorPopulation, ChildrenAreCrossedMutatedAndScoredAgainstTheTrainers) {
    evo::Predictor_population p = filled(8, inf, 0.5, 2.0);  // every child a crossover child
    const evo::Predictor_population before = p;
    math::Rand48 g(23);
    p.vary(g, context());
    // One child per parent: in its parent's place at the parent's age, else appended; parents
    // left in place keep their stale score.
    ASSERT_GE(p.members.size(), 8u);
    ASSERT_LE(p.members.size(), 16u);
    std::size_t children = 0, changed = 0;
    for (std::size_t k = 0; k < p.members.size(); ++k) {
        if (std::isinf(p.members[k].score)) continue;
        ++children;
        EXPECT_EQ(p.members[k].score, p.members[k].genome.score_against_trainers(context())) << k;
        const std::size_t parent = k < 8 ? k : 0;
        if (k >= 8 || !evo::Genome_identity<Predictor>::equal(p.members[k].genome, before.members[parent].genome)) ++changed;
    }
    EXPECT_EQ(children, 8u);
    EXPECT_GT(changed, 0u);
}

// Selection's duplicate test for predictors: equal scores (all non-finite ones alike) and the
// same entries, compared in all five fields, in order.
TEST(PredictorDuplicates, EveryFieldOfEveryEntryCounts) {
    const std::vector<Entry> base = {{0, 1, 2, 3, 4}, {1, 5, 6, 7, 8}};
    const auto equal = [](const std::vector<Entry>& a, const std::vector<Entry>& b) {
        return evo::Genome_identity<Predictor>::equal(predictor_of(a), predictor_of(b));
    };
    EXPECT_TRUE(equal(base, base));
    for (std::size_t entry = 0; entry < base.size(); ++entry)
        for (std::size_t field = 0; field < 5; ++field) {
            std::vector<Entry> other = base;
            ++other[entry][field];
            EXPECT_FALSE(equal(base, other)) << entry << " " << field;
        }
    EXPECT_FALSE(equal(base, {base[0]}));
    EXPECT_FALSE(equal(base, {base[1], base[0]}));
    EXPECT_TRUE(evo::Genome_identity<Predictor>::equal(Predictor(), Predictor()));
}

}  // namespace
