// Admission of solution members to the fronts and the front queue, the table of solutions
// already seen, and the per-thread shuffle of the second offer.

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <numeric>
#include <thread>
#include <vector>

#include "search/population/population.hpp"
#include "search/population/seen_table.hpp"
#include "search/population/thread_shuffle.hpp"
#include "search/scoring/fitness_pair.hpp"
#include "tests/search/scoring/scoring_fixture.hpp"

namespace {

using namespace scoring_test;
using evo::Individual;
using evo::Solution;
using Front_item = evo::Solution_population::Front_item;

// 32 rows of y = 2 x0 + 3, a predictor on the first eight and an empty population of 8 members
// that publishes to queue.
class FrontAdmission : public ::testing::Test {
protected:
    FrontAdmission() {
        settings = make_settings(1, {{32, [](int r, int j) { return j == 0 ? r : 2.0 * r + 3.0; }, {}}});
        settings.function_options.resize(1);
        population.front_queue = &queue;
    }
    evo::Scoring_context on_island(int island) const { return {&settings, &predictor, island}; }
    // A member of age 50, offered at any generation.
    static Individual<Solution> member(const Expression& tree, double score = 1.0, std::int64_t age = 50) {
        return Individual<Solution>(solution_of({tree}), score, age);
    }
    static Solution simplified(Solution s, const evo::Settings& settings) {
        math::Rand48 g(5);
        s.simplify_final(g, settings);
        return s;
    }
    // An item no candidate's objectives can beat: error and complexity 0.
    static Front_item unbeatable() { return Front_item(Individual<Solution>(solution_of({c(0.0)}), 0.0, 0), 0.0, 0.0); }

    evo::Settings settings;
    evo::Predictor predictor = predictor_of({0, 1, 2, 3, 4, 5, 6, 7});
    evo::Exchange_queue<Front_item> queue;
    evo::Solution_population population{8, 0.0, 0.0};
    math::Rand48 g{11};
};

TEST_F(FrontAdmission, AgeRuleAppliesOnlyAfterGenerationHundred) {
    const struct {
        std::int64_t generation, age;
        bool offered;
    } cases[] = {{101, 49, false}, {100, 49, true}, {101, 50, true}, {5000, 0, false}, {0, 0, true}};
    for (const auto& k : cases) {
        evo::Solution_population p{8, 0.0, 0.0};
        p.front_queue = &queue;
        p.generation = k.generation;
        Individual<Solution> m = member(x(0), 1.0, k.age);
        EXPECT_EQ(p.offer_to_fronts(m, g, on_island(0)), k.offered) << k.generation << " " << k.age;
        EXPECT_EQ(p.seen.contains(m.genome), k.offered);
    }
}

TEST_F(FrontAdmission, AdmittedCandidatePublishesItsFinalFormAndOffersItsOwnToTheRawFront) {
    Individual<Solution> m = member(add(x(0), c(0.0)), 0.25, 70);
    const Solution final_form = simplified(m.genome, settings);
    ASSERT_FALSE(final_form.equals(m.genome));
    const evo::Fitness_pair full = final_form.fitness(settings, 0);

    EXPECT_TRUE(population.offer_to_fronts(m, g, on_island(0)));
    ASSERT_EQ(queue.size(), 1);
    Front_item published;
    ASSERT_TRUE(queue.try_pop(published));
    EXPECT_TRUE(published.individual.genome.equals(final_form));
    EXPECT_EQ(published.individual.score, 0.25);
    EXPECT_EQ(published.individual.age, 70);
    EXPECT_EQ(published.objectives[0], full.error);
    EXPECT_EQ(published.objectives[1], full.complexity);

    ASSERT_EQ(population.simplified_front.items.size(), 1u);
    ASSERT_EQ(population.raw_front.items.size(), 1u);
    const Front_item& raw = population.raw_front.items[0];
    EXPECT_TRUE(raw.individual.genome.equals(m.genome));
    EXPECT_EQ(raw.objectives, published.objectives);
    EXPECT_EQ(raw.individual.age, 70);
    // Both forms are remembered, the member's own last.
    EXPECT_EQ(population.seen.count(), 2);
    EXPECT_TRUE(population.seen.entries().front().genome.equals(m.genome));
    // A second offer of the same member is skipped.
    EXPECT_FALSE(population.offer_to_fronts(m, g, on_island(0)));
}

TEST_F(FrontAdmission, PreScreenDropsOnlyWhatBothFrontsMatch) {
    const struct {
        bool simplified_covers, raw_covers, examined_in_full;
    } cases[] = {{true, true, false}, {true, false, true}, {false, true, true}};
    for (const auto& k : cases) {
        evo::Solution_population p{8, 0.0, 0.0};
        p.front_queue = &queue;
        if (k.simplified_covers) p.simplified_front.insert(unbeatable());
        if (k.raw_covers) p.raw_front.insert(unbeatable());
        Individual<Solution> m = member(x(0));
        EXPECT_TRUE(p.offer_to_fronts(m, g, on_island(0)));
        // A dropped candidate is not recorded, so it may be offered again later.
        EXPECT_EQ(p.seen.count(), k.examined_in_full ? 1 : 0) << k.simplified_covers << k.raw_covers;
        // Only a candidate that simplified_front did not already match reaches the queue.
        EXPECT_EQ(queue.size(), k.simplified_covers ? 0 : 1);
        queue.clear();
    }
}

TEST_F(FrontAdmission, SeenFinalFormIsNotScoredAndOnlyTheMemberIsRecorded) {
    Individual<Solution> m = member(add(x(0), c(0.0)));
    population.seen.insert(simplified(m.genome, settings), 0);
    EXPECT_TRUE(population.offer_to_fronts(m, g, on_island(0)));
    EXPECT_EQ(queue.size(), 0);
    EXPECT_TRUE(population.simplified_front.items.empty());
    EXPECT_TRUE(population.raw_front.items.empty());
    EXPECT_EQ(population.seen.count(), 2);
    EXPECT_TRUE(population.seen.entries().front().genome.equals(m.genome));
}

// Islands 1, 5, 9, ... publish a refused candidate while the queue is empty; the others never do.
TEST_F(FrontAdmission, RefusedCandidateIsPublishedOnlyOnIslandsOneModuloFour) {
    const struct {
        int island;
        int queued_before;
        int queued_after;
    } cases[] = {{0, 0, 0}, {1, 0, 1}, {4, 0, 0}, {5, 0, 1}, {1, 1, 1}, {2, 0, 0}};
    for (const auto& k : cases) {
        queue.clear();
        for (int i = 0; i < k.queued_before; ++i) queue.push(unbeatable());
        evo::Solution_population p{8, 0.0, 0.0};
        p.front_queue = &queue;
        p.simplified_front.insert(unbeatable());
        Individual<Solution> m = member(x(0));
        EXPECT_TRUE(p.offer_to_fronts(m, g, on_island(k.island)));
        EXPECT_EQ(queue.size(), k.queued_after) << "island " << k.island;
        EXPECT_TRUE(p.raw_front.items.empty());
        EXPECT_EQ(p.simplified_front.items.size(), 1u);
    }
}

// Members x0 + k for k = 0 .. n - 1, scored k, all old enough; which of them update_fronts offered.
class UpdateFronts : public FrontAdmission {
protected:
    void fill(int n) {
        for (int k = 0; k < n; ++k) population.members.push_back(member(add(x(0), c(k + 1.0)), k, 50 + (k * 7) % 5));
    }
    int offered() {
        int count = 0;
        for (const auto& m : population.members) count += population.seen.contains(m.genome) ? 1 : 0;
        return count;
    }
};

TEST_F(UpdateFronts, WithoutQueueOrMembersNothingChangesAndNothingIsDrawn) {
    fill(4);
    population.front_queue = nullptr;
    std::vector<double> scores_before;
    for (const auto& m : population.members) scores_before.push_back(m.score);
    const math::Rand48 before = g;
    population.update_fronts(g, on_island(0));
    EXPECT_EQ(g, before);
    std::vector<double> scores_after;
    for (const auto& m : population.members) scores_after.push_back(m.score);
    EXPECT_EQ(scores_after, scores_before);  // not even sorted
    EXPECT_EQ(population.seen.count(), 0);

    evo::Solution_population empty{8, 0.0, 0.0};
    empty.front_queue = &queue;
    empty.update_fronts(g, on_island(0));
    EXPECT_EQ(g, before);
}

TEST_F(UpdateFronts, OffersTheBestAndOneMemberOfTheBetterHalf) {
    // Over several generators, so that each of the three orders of the second offer is drawn.
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        population = evo::Solution_population{8, 0.0, 0.0};
        population.front_queue = &queue;
        fill(6);
        std::reverse(population.members.begin(), population.members.end());
        g.seed(seed);
        population.update_fronts(g, on_island(0));
        EXPECT_EQ(offered(), 2) << seed;
        EXPECT_TRUE(population.seen.contains(solution_of({add(x(0), c(1.0))}))) << seed;  // the best
    }
}

TEST_F(UpdateFronts, OneMemberMakesOnlyTheFirstOfferAndASeenBestLeavesTheSecond) {
    fill(1);
    population.update_fronts(g, on_island(0));
    EXPECT_EQ(population.seen.hits(), 0);  // no second look at the better half
    EXPECT_EQ(offered(), 1);

    population = evo::Solution_population{8, 0.0, 0.0};
    population.front_queue = &queue;
    fill(4);
    population.seen.insert(population.members[0].genome, 0);
    population.update_fronts(g, on_island(0));
    EXPECT_EQ(offered(), 2);  // the best, seen before, and one other
}

TEST(SeenTable, EvictsOnlyAboveCapacityAndALookupSavesAnEntry) {
    const auto constant = [](int k) { return solution_of({c(k)}); };
    evo::Seen_table<Solution> table(90);
    EXPECT_FALSE(table.contains(constant(0)));
    EXPECT_EQ(table.misses(), 1);

    for (int k = 0; k < 91; ++k) table.insert(constant(k), 0);
    EXPECT_EQ(table.count(), 90);
    EXPECT_FALSE(table.contains(constant(0)));
    EXPECT_TRUE(table.contains(constant(1)));

    evo::Seen_table<Solution> saved(90);
    for (int k = 0; k < 90; ++k) saved.insert(constant(k), 0);
    EXPECT_TRUE(saved.contains(constant(0)));
    saved.insert(constant(90), 0);
    EXPECT_TRUE(saved.contains(constant(0)));
    EXPECT_FALSE(saved.contains(constant(1)));

    // Re-inserting moves an entry to the front without counting it twice.
    saved.insert(constant(50), 7);
    EXPECT_EQ(saved.count(), 90);
    EXPECT_TRUE(saved.entries().front().genome.equals(constant(50)));
    std::uint32_t value = 0;
    EXPECT_TRUE(saved.contains(constant(50), &value));
    EXPECT_EQ(value, 7u);
}

// Integers whose hash is the hundreds, with every comparison counted.
int comparisons = 0;
struct Hundreds {
    static std::uint32_t hash(int v) { return static_cast<std::uint32_t>(v / 100); }
    static bool equal(int a, int b) {
        ++comparisons;
        return a == b;
    }
};

TEST(SeenTable, ComparesGenomesOnlyWhereTheStoredHashesMatch) {
    evo::Seen_table<int, Hundreds> table;
    for (int v = 0; v < 50; ++v) table.insert(v, 0);
    table.insert(150, 0);
    comparisons = 0;
    EXPECT_TRUE(table.contains(150));
    EXPECT_EQ(comparisons, 1);
    EXPECT_FALSE(table.contains(250));
    EXPECT_EQ(comparisons, 1);
}

TEST(ThreadShuffle, EveryThreadDrawsTheSameSequenceFromItsOwnState) {
    const auto draws = [] {
        std::vector<int> v(40);
        std::iota(v.begin(), v.end(), 0);
        evo::thread_shuffle(v.begin(), v.end());
        std::vector<std::uint32_t> next;
        for (int k = 0; k < 4; ++k) next.push_back(evo::Thread_draw::next());
        return std::make_pair(v, next);
    };
    decltype(draws()) a, b;
    std::thread first([&] { a = draws(); });
    std::thread second([&] { b = draws(); });
    first.join();
    second.join();
    EXPECT_EQ(a, b);
    std::vector<int> sorted = a.first;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> identity(40);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sorted, identity);
    EXPECT_NE(a.first, identity);

    // The first draws of a fresh thread: the C standard's example generator from state 1.
    std::uint32_t x = 1;
    std::vector<std::uint32_t> expected;
    for (int k = 0; k < 3; ++k) {
        x = x * 1103515245u + 12345u;
        expected.push_back((x >> 16) & 0x7FFFu);
    }
    std::vector<std::uint32_t> fresh;
    std::thread third([&] {
        for (int k = 0; k < 3; ++k) fresh.push_back(evo::Thread_draw::next());
    });
    third.join();
    EXPECT_EQ(fresh, expected);
    EXPECT_EQ(expected[0], 16838u);
}

// Where k passes what one draw reaches, two draws are joined: the shuffle of 40000 positions
// takes one draw for each k = 2 .. 40000 and a second one for each k = 32768 .. 40000.
TEST(ThreadShuffle, JoinsDrawsBeyondFifteenBits) {
    std::uint32_t used = 0;
    std::thread t([&] {
        std::vector<int> v(40000);
        evo::thread_shuffle(v.begin(), v.end());
        const std::uint32_t after = evo::Thread_draw::state();
        std::uint32_t x = 1;
        while (x != after) {
            x = x * 1103515245u + 12345u;
            ++used;
        }
    });
    t.join();
    EXPECT_EQ(used, 39999u + (40000u - 32767u));
}

}  // namespace
