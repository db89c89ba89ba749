/*
 * Checks the ordering of individuals by score and by age, the defaults of a fresh individual, and
 * that copies of trainer populations and predictors are deep. Individuals carry a string genome
 * here, so the genome works as a label that shows where each one was sorted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/eval/predictor.hpp"
#include "search/population/individual.hpp"
#include "search/population/individual_order.hpp"
#include "search/population/trainer_population.hpp"

using namespace evo;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

using Tagged = Individual<std::string>;

// Collects the genome labels in order, so a whole sort result compares as one vector.
std::vector<std::string> genomes(const std::vector<Tagged>& v) {
    std::vector<std::string> out;
    for (const Tagged& t : v) out.push_back(t.genome);
    return out;
}

}  // namespace

TEST(IndividualOrder, ScoreOrderPutsFiniteScoresFirstAndTheRestByAge) {
    std::vector<Tagged> v = {{"nan", NaN, 0}, {"3", 3.0, 5}, {"+inf", inf, 1}, {"-inf", -inf, 2}, {"1", 1.0, 7}};
    // Finite scores come first in ascending order (1, then 3). The non-finite ones follow by age:
    // nan at age 0, +inf at 1, -inf at 2.
    sort_individuals(v, By_score{}, Sort_kind::unstable);
    EXPECT_EQ(genomes(v), (std::vector<std::string>{"1", "3", "nan", "+inf", "-inf"}));
}

TEST(IndividualOrder, TiesAndSignedAges) {
    // Ages may be negative. Young (-1) ranks ahead of old (0) when their scores tie.
    const Tagged young{"young", 2.0, -1}, old{"old", 2.0, 0}, other{"other", 5.0, -1};
    EXPECT_TRUE(score_order(young, old));
    EXPECT_FALSE(score_order(old, young));
    EXPECT_TRUE(age_order(young, old));
    // The age order ignores the score: equal ages compare equal.
    EXPECT_FALSE(age_order(young, other));
    EXPECT_FALSE(age_order(other, young));

    // Equal score and age: only the stable sort keeps the previous order.
    std::vector<Tagged> v = {{"b", 1.0, 3}, {"a", 1.0, 3}, {"c", 0.5, 9}, {"d", NaN, 3}, {"e", inf, 3}};
    // c (0.5) leads. b and a tie on score and age, and d and e are both non-finite at age 3, so
    // each pair keeps its earlier order.
    sort_individuals(v, By_score{}, Sort_kind::stable);
    EXPECT_EQ(genomes(v), (std::vector<std::string>{"c", "b", "a", "d", "e"}));
    // b, a, d and e all have age 3 and keep their order; c, at age 9, moves last.
    sort_individuals(v, By_age{}, Sort_kind::stable);
    EXPECT_EQ(genomes(v), (std::vector<std::string>{"b", "a", "d", "e", "c"}));
}

TEST(IndividualOrder, DefaultsAndDeepCopies) {
    const Individual<Solution> fresh;
    EXPECT_TRUE(fresh.genome.equations.empty());
    // A fresh individual scores +inf, so it sorts with the non-finite scores.
    EXPECT_EQ(fresh.score, inf);
    EXPECT_EQ(fresh.age, 0);

    Trainer_population trainers;
    trainers.target = 8;
    Solution s;
    s.equations.resize(1);
    s.equations[0].code.ops.resize(3);
    trainers.trainers.emplace_back(std::move(s), 2.5, 4);
    Trainer_population copy = trainers;
    // Emptying the copy's code must leave the original's three instructions, which shows the
    // genome was copied rather than shared.
    copy.trainers.front().genome.equations[0].code.ops.clear();
    EXPECT_EQ(trainers.trainers.front().genome.equations[0].code.ops.size(), 3u);
    EXPECT_EQ(copy.target, 8);

    Predictor p;
    p.entries.resize(2);
    Predictor q = p;
    // The copy's write must not reach p, whose resized entry still holds 0.
    q.entries[0].rows[0] = 7;
    EXPECT_EQ(p.entries[0].rows[0], 0);
}
