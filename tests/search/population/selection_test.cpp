// Selection by age and score: the comparisons of scores, dominance, the duplicate pass and the
// three schemes, on members whose solutions are single constants that name them.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/tree_builders.hpp"
#include "search/population/population.hpp"
#include "search/population/selection.hpp"

namespace {

using evo::Individual;
using evo::Solution;
using math::test_trees::c;
using math::test_trees::equation;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Spec {
    double tag;  // the solution's constant
    double score;
    std::int64_t age;
};

Individual<Solution> member(const Spec& s) {
    Solution solution;
    solution.equations.push_back(equation(c(s.tag)));
    return Individual<Solution>(std::move(solution), s.score, s.age);
}

std::vector<Individual<Solution>> members_of(const std::vector<Spec>& specs) {
    std::vector<Individual<Solution>> out;
    for (const Spec& s : specs) out.push_back(member(s));
    return out;
}

std::vector<double> tags(const std::vector<Individual<Solution>>& members) {
    std::vector<double> out;
    for (const auto& m : members) out.push_back(m.genome.equations[0].code.ops.back().op.value);
    return out;
}

// The tags left by one selection on island `island` with target `target`.
std::vector<double> selected(const std::vector<Spec>& specs, int target, int island) {
    evo::Solution_population population(target, 0.0, 0.0);
    population.members = members_of(specs);
    math::Rand48 g(3);
    population.select(g, evo::Scoring_context{nullptr, nullptr, island});
    EXPECT_EQ(g, math::Rand48(3)) << "selection draws nothing";
    return tags(population.members);
}

constexpr int gap_island = 0, count_island = 1, pruning_island = 2;

}  // namespace

TEST(ScoreComparisons, NonFiniteScoresAreAlikeAndWorseThanAnyNumber) {
    const struct {
        double x, y;
        bool equal, no_worse;
    } cases[] = {
        {1.0, 1.0, true, true},    {1.0, 2.0, false, true},  {2.0, 1.0, false, false},
        {inf, NaN, true, false},   {NaN, NaN, true, false},  {-inf, inf, true, true},
        {5.0, inf, false, true},   {5.0, NaN, false, true},  {NaN, 5.0, false, false},
        {inf, 5.0, false, false},  {-inf, 5.0, false, true}, {0.0, -0.0, true, true},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(evo::scores_equal(k.x, k.y), k.equal) << k.x << " " << k.y;
        EXPECT_EQ(evo::score_no_worse(k.x, k.y), k.no_worse) << k.x << " " << k.y;
    }
}

TEST(Dominance, NoOlderNoWorseAndNotAlikeInBoth) {
    const struct {
        Spec a, b;
        bool a_over_b;
    } cases[] = {
        {{0, 1.0, 3}, {0, 1.0, 3}, false},  // equal age and score: neither
        {{0, 1.0, 2}, {0, 1.0, 3}, true},   // younger at an equal score
        {{0, 1.0, 3}, {0, 1.0, 2}, false},
        {{0, 0.5, 3}, {0, 1.0, 3}, true},   // better at an equal age
        {{0, 0.5, 4}, {0, 1.0, 3}, false},  // better but older
        {{0, 1.0, 3}, {0, inf, 3}, true},   // finite over non-finite
        {{0, inf, 3}, {0, NaN, 3}, false},  // non-finite scores are alike
        {{0, inf, 2}, {0, inf, 3}, true},   // younger at +inf over older at +inf
        {{0, inf, 2}, {0, NaN, 3}, false},  // but nothing is no worse than NaN as a number
    };
    for (const auto& k : cases) {
        EXPECT_EQ(evo::Solution_population::dominates(member(k.a), member(k.b)), k.a_over_b)
            << k.a.score << "@" << k.a.age << " over " << k.b.score << "@" << k.b.age;
    }
}

TEST(Selection, EmptyPopulationStaysEmpty) {
    for (int island : {0, 1, 2}) EXPECT_TRUE(selected({}, 4, island).empty());
}

TEST(Selection, AtMostTargetMembersAreOnlyReordered) {
    // In score order P, A, Q, B, Z. P dominates A and Q dominates B, each at a distance of 1;
    // nothing dominates P, Q or Z. The exchange sort on the values 0 1 0 1 0 puts B before A.
    const std::vector<Spec> specs = {{10, 10.0, -1}, {4, 4.0, 1}, {3, 3.0, 0}, {2, 2.0, 3}, {1, 1.0, 2}};
    const struct {
        int island;
        std::vector<double> order;
    } cases[] = {
        {pruning_island, {1, 2, 3, 4, 10}},
        {gap_island, {1, 3, 10, 4, 2}},
        {count_island, {1, 3, 10, 4, 2}},
        {pruning_island + 3, {1, 2, 3, 4, 10}},
    };
    for (const auto& k : cases) EXPECT_EQ(selected(specs, 5, k.island), k.order) << "island " << k.island;
    // Cut to three, every scheme keeps the three that nothing dominates.
    for (int island : {0, 1, 2}) EXPECT_EQ(selected(specs, 3, island), (std::vector<double>{1, 3, 10}));
}

TEST(Selection, DuplicatesAboveTheTarget) {
    // Three members at the target that prune nobody, then a pair with the same solution.
    const std::vector<Spec> head = {{1, 0.5, 9}, {2, 0.7, 8}, {3, 0.9, 7}};
    auto with = [&](Spec a, Spec b) {
        std::vector<Spec> v = head;
        v.push_back(a);
        v.push_back(b);
        return v;
    };
    const struct {
        std::vector<Spec> specs;
        std::vector<double> tags;
        std::vector<std::int64_t> ages;
    } cases[] = {
        // Both non-finite: duplicates, the older goes.
        {with({7, inf, 3}, {7, NaN, 2}), {1, 2, 3, 7}, {9, 8, 7, 2}},
        {with({7, NaN, 2}, {7, inf, 3}), {1, 2, 3, 7}, {9, 8, 7, 2}},
        // Equal finite scores: duplicates.
        {with({7, 1.0, 2}, {7, 1.0, 3}), {1, 2, 3, 7}, {9, 8, 7, 2}},
        // Different scores, or different solutions: both stay.
        {with({7, 1.0, 3}, {7, 2.0, 2}), {1, 2, 3, 7, 7}, {9, 8, 7, 3, 2}},
        {with({7, 1.0, 3}, {8, 1.0, 3}), {1, 2, 3, 7, 8}, {9, 8, 7, 3, 3}},
    };
    for (const auto& k : cases) {
        evo::Solution_population population(3, 0.0, 0.0);
        population.members = members_of(k.specs);
        math::Rand48 g;
        population.select(g, evo::Scoring_context{nullptr, nullptr, pruning_island});
        EXPECT_EQ(tags(population.members), k.tags);
        std::vector<std::int64_t> ages;
        for (const auto& m : population.members) ages.push_back(m.age);
        EXPECT_EQ(ages, k.ages);
    }
    // Only pairs above the target are examined.
    const std::vector<Spec> pair = {{1, 0.5, 9}, {7, 1.0, 3}, {7, 1.0, 3}};
    EXPECT_EQ(selected(pair, 2, pruning_island), (std::vector<double>{1, 7, 7}));
    EXPECT_EQ(selected(pair, 1, pruning_island), (std::vector<double>{1, 7}));
}

TEST(Selection, PruningRules) {
    const struct {
        std::vector<Spec> specs;
        int target;
        std::vector<double> kept;
    } cases[] = {
        {{{1, 1.0, 0}, {2, inf, 0}}, 1, {1}},     // +inf pruned by a no-older finite member
        {{{1, 1.0, 5}, {2, inf, 0}}, 1, {1, 2}},  // ... but not by an older one
        {{{1, 1.0, 0}, {2, NaN, 5}}, 1, {1, 2}},  // NaN is never pruned
        {{{1, -inf, 0}, {2, inf, 1}}, 1, {1, 2}}, // a non-finite member prunes nobody
        {{{1, 1.0, 0}, {2, 2.0, 1}, {3, 3.0, 2}}, 2, {1, 2}},  // stops at the target
        // Nobody prunes anybody: min(count, 2 T) stay, in score order.
        {{{6, 6.0, 0}, {5, 5.0, 1}, {4, 4.0, 2}, {3, 3.0, 3}, {2, 2.0, 4}, {1, 1.0, 5}}, 2, {1, 2, 3, 4}},
        {{{6, 6.0, 0}, {5, 5.0, 1}, {4, 4.0, 2}, {3, 3.0, 3}, {2, 2.0, 4}, {1, 1.0, 5}}, 10, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& k : cases) EXPECT_EQ(selected(k.specs, k.target, pruning_island), k.kept);
    // The gap and count schemes keep the target.
    const std::vector<Spec> no_dominance = {{6, 6.0, 0}, {5, 5.0, 1}, {4, 4.0, 2}, {3, 3.0, 3}};
    for (int island : {gap_island, count_island})
        EXPECT_EQ(selected(no_dominance, 2, island), (std::vector<double>{3, 4}));
}

TEST(Selection, DominanceValuesOfNonFiniteMembers) {
    // Score order: A, Z (finite), V (NaN, youngest: nobody dominates it), U (+inf, dominated).
    const auto members = members_of({{1, 1.0, 0}, {5, 5.0, 2}, {4, NaN, -1}, {2, inf, 1}});
    const std::vector<double> gap = evo::dominance_values(members, evo::Selection_scheme::gap);
    EXPECT_EQ(gap, (std::vector<double>{0.0, 4.0, 0.0, inf}));
    const std::vector<double> count = evo::dominance_values(members, evo::Selection_scheme::count);
    EXPECT_EQ(count[0], 0.0);
    EXPECT_EQ(count[1], 1.0 + 0.001 * 4.0 / 5.0);
    EXPECT_EQ(count[2], 0.0);
    EXPECT_TRUE(std::isnan(count[3]));
    for (int island : {gap_island, count_island}) {
        EXPECT_EQ(selected({{1, 1.0, 0}, {5, 5.0, 2}, {4, NaN, -1}, {2, inf, 1}}, 4, island),
                  (std::vector<double>{1, 4, 5, 2}));
    }
    // A member dominated at distance 0 keeps the gap value 0 but counts 1.
    const auto equal_scores = members_of({{1, 1.0, 0}, {2, 1.0, 1}});
    EXPECT_EQ(evo::dominance_values(equal_scores, evo::Selection_scheme::gap), (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(evo::dominance_values(equal_scores, evo::Selection_scheme::count), (std::vector<double>{0.0, 1.0}));
}

namespace {

// Dominance values by the definition: every pair once, i ascending and j ascending from i + 1.
std::vector<double> values_by_definition(const std::vector<Individual<Solution>>& m, evo::Selection_scheme scheme) {
    std::vector<double> v(m.size(), 0.0);
    auto raise = [&](double& x, double gap) {
        if (scheme == evo::Selection_scheme::gap) x = x > gap ? x : gap;
        else x = (1.0 + 0.001 * gap / (gap + 1.0)) + x;
    };
    for (std::size_t i = 0; i < m.size(); ++i)
        for (std::size_t j = i + 1; j < m.size(); ++j) {
            double d = m[i].score - m[j].score;
            if (std::isnan(d)) d = inf;
            const double gap = std::fabs(d);
            if (evo::dominates(m[j], m[i])) raise(v[i], gap);
            if (evo::dominates(m[i], m[j])) raise(v[j], gap);
        }
    return v;
}

// The exchange sort by the definition, on the members' tags.
std::vector<double> exchange_sorted(std::vector<double> tags, std::vector<double> v) {
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t j = i + 1; j < v.size(); ++j)
            if (v[j] < v[i] || (std::isfinite(v[j]) && !std::isfinite(v[i]))) {
                std::swap(v[i], v[j]);
                std::swap(tags[i], tags[j]);
            }
    return tags;
}

bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!(a[k] == b[k] || (std::isnan(a[k]) && std::isnan(b[k])))) return false;
    return true;
}

}  // namespace

// Ages at the largest value a client can send: such a member is dominated only by what the
// definition says, like any other.
TEST(Selection, DominanceValuesAtTheLargestAge) {
    constexpr std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
    const std::vector<std::vector<Spec>> cases = {
        {{1, 1.0, oldest}},
        {{1, NaN, oldest}},
        {{1, 1.0, oldest}, {2, 2.0, oldest}, {3, -inf, oldest}},
        {{1, 1.0, 3}, {2, 2.0, oldest}, {3, inf, oldest}, {4, -inf, oldest}},
        {{1, inf, oldest}, {2, -inf, oldest}},
    };
    for (const auto& specs : cases) {
        auto members = members_of(specs);
        evo::sort_by_score(members);
        for (auto scheme : {evo::Selection_scheme::gap, evo::Selection_scheme::count})
            EXPECT_TRUE(same_values(evo::dominance_values(members, scheme), values_by_definition(members, scheme)))
                << "case of " << specs.size() << " members, scheme " << static_cast<int>(scheme);
    }
}

TEST(Selection, SortsAndValuesAgreeWithTheirDefinitionsOnRandomPopulations) {
    // Few distinct scores and ages, so that ties, infinities of both signs, NaN and overflowing
    // distances meet often.
    const double scores[] = {-inf, -1e308, -2.0, -0.0, 0.0, 1.0, 1.0, 2.5, 1e308, inf, NaN};
    math::Rand48 g(77);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<Spec> specs;
        const std::uint32_t n = g.uniform_index(40);
        for (std::uint32_t k = 0; k < n; ++k)
            specs.push_back({static_cast<double>(k), scores[g.uniform_index(11)], static_cast<std::int64_t>(g.uniform_index(5)) - 1});
        auto members = members_of(specs);
        auto stable = members;
        evo::sort_individuals(stable, evo::By_score{}, evo::Sort_kind::stable);
        evo::sort_by_score(members);
        ASSERT_EQ(tags(members), tags(stable));
        for (auto scheme : {evo::Selection_scheme::gap, evo::Selection_scheme::count}) {
            const std::vector<double> values = evo::dominance_values(members, scheme);
            const std::vector<double> expected = values_by_definition(members, scheme);
            ASSERT_TRUE(same_values(values, expected)) << "trial " << trial;
            auto ordered = members;
            evo::order_by_value(ordered, values);
            ASSERT_EQ(tags(ordered), exchange_sorted(tags(members), expected)) << "trial " << trial;
        }
    }
}

namespace {

// Selection by the definition, with stable sorts wherever the order of equal members is free.
void select_by_definition(std::vector<Individual<Solution>>& m, std::size_t target, int island) {
    evo::sort_individuals(m, evo::By_score{}, evo::Sort_kind::stable);
    for (std::size_t i = m.size(); i-- > target + 1;) {
        if (!evo::scores_equal(m[i].score, m[i - 1].score) || !m[i].genome.equals(m[i - 1].genome)) continue;
        if (m[i].age < m[i - 1].age) std::swap(m[i], m[i - 1]);
        std::swap(m[i], m.back());
        m.pop_back();
        break;
    }
    evo::sort_individuals(m, evo::By_score{}, evo::Sort_kind::stable);
    if (island % 3 == 2) {
        auto prunes = [](const Individual<Solution>& a, const Individual<Solution>& b) {
            return std::isfinite(a.score) && a.age <= b.age && a.score <= b.score && !(a.age == b.age && a.score == b.score);
        };
        for (std::size_t j = m.size(); j-- > 0;) {
            if (m.size() <= target) break;
            for (std::size_t k = 0; k < m.size(); ++k) {
                if (k == j || !prunes(m[k], m[j])) continue;
                std::swap(m[j], m.back());
                m.pop_back();
                break;
            }
        }
        evo::sort_individuals(m, evo::By_score{}, evo::Sort_kind::stable);
        if (m.size() > 2 * target) m.resize(2 * target);
        return;
    }
    std::vector<double> v = values_by_definition(m, island % 3 == 0 ? evo::Selection_scheme::gap : evo::Selection_scheme::count);
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t j = i + 1; j < v.size(); ++j)
            if (v[j] < v[i] || (std::isfinite(v[j]) && !std::isfinite(v[i]))) {
                std::swap(v[i], v[j]);
                std::swap(m[i], m[j]);
            }
    if (m.size() > target) m.resize(target);
}

}  // namespace

TEST(Selection, AgreesWithItsDefinitionOnRandomPopulations) {
    // Few solutions, scores and ages, so that duplicates, ties and pruning chains are common.
    const double scores[] = {-inf, -2.0, 0.0, 1.0, 1.0, 2.5, 7.0, inf, NaN};
    math::Rand48 g(91);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<Spec> specs;
        const std::uint32_t n = g.uniform_index(30);
        for (std::uint32_t k = 0; k < n; ++k)
            specs.push_back({static_cast<double>(g.uniform_index(6)), scores[g.uniform_index(9)],
                             static_cast<std::int64_t>(g.uniform_index(4))});
        const int target = static_cast<int>(g.uniform_index(12));
        for (int island : {0, 1, 2}) {
            auto expected = members_of(specs);
            select_by_definition(expected, static_cast<std::size_t>(target), island);
            evo::Solution_population population(target, 0.0, 0.0);
            population.members = members_of(specs);
            math::Rand48 unused;
            population.select(unused, evo::Scoring_context{nullptr, nullptr, island});
            ASSERT_EQ(tags(population.members), tags(expected)) << "trial " << trial << " island " << island;
            for (std::size_t k = 0; k < expected.size(); ++k) {
                ASSERT_EQ(population.members[k].age, expected[k].age);
                ASSERT_TRUE(same_values({population.members[k].score}, {expected[k].score}));
            }
        }
    }
}
