// Growing a population before selection: immigration, emigration, re-seeding, fresh members and
// one child per member. Stand-in member operations on solutions of one constant (the "tag", which
// is also the score) make each rule visible; their generator states pin the order of the draws
// against a replay of a reference generator. One test runs the search's own operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "math/tree_builders.hpp"
#include "search/population/member_operations.hpp"
#include "search/population/population.hpp"
#include "search/population/selection.hpp"
#include "search/population/variation.hpp"
#include "tests/search/population/population_fixture.hpp"

namespace {

using evo::Individual;
using evo::Solution;
using Member = Individual<Solution>;
using math::test_trees::c;
using math::test_trees::equation;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Solution tagged(double tag) {
    Solution s;
    s.equations.push_back(equation(c(tag)));
    return s;
}
double& tag_of(Solution& s) { return s.equations[0].code.ops[0].op.value; }
double tag_of(const Solution& s) { return s.equations[0].code.ops[0].op.value; }

std::vector<double> tags(const std::vector<Member>& members) {
    std::vector<double> out;
    for (const Member& m : members) out.push_back(tag_of(m.genome));
    return out;
}
std::vector<std::int64_t> ages(const std::vector<Member>& members) {
    std::vector<std::int64_t> out;
    for (const Member& m : members) out.push_back(m.age);
    return out;
}

// One call of a member operation and the generator's state when it came.
struct Call {
    std::string op;
    std::uint64_t state;
    bool operator==(const Call& o) const { return op == o.op && state == o.state; }
};
std::ostream& operator<<(std::ostream& out, const Call& c) { return out << c.op << "@" << c.state; }

// Records every call. Mutation draws one number and reports a change when it is a multiple of
// 4 (then adds 1 to the tag); crossover draws one number and adds 100; randomize draws the tag.
struct Recording_operations {
    std::vector<Call>* calls;
    double score(const Solution& s, const evo::Scoring_context&) const {
        calls->push_back({"score", 0});
        return tag_of(s);
    }
    bool mutate(Solution& s, double, math::Rand48& g, const evo::Scoring_context&) const {
        calls->push_back({"mutate", g.state()});
        if (g.next() % 4 != 0) return false;
        tag_of(s) += 1;
        return true;
    }
    void crossover(Solution& s, const Solution&, math::Rand48& g, const evo::Scoring_context&) const {
        calls->push_back({"crossover", g.state()});
        g.next();
        tag_of(s) += 100;
    }
    void randomize(Solution& s, math::Rand48& g, const evo::Scoring_context&) const {
        calls->push_back({"randomize", g.state()});
        s = tagged(g.next() % 1000);
    }
};

// Draws nothing: mutation always changes the tag to `mutated`, crossover to `crossed`.
struct Scripted_operations {
    double mutated = 0.0;
    double crossed = 0.0;
    double score(const Solution& s, const evo::Scoring_context&) const { return tag_of(s); }
    bool mutate(Solution& s, double, math::Rand48&, const evo::Scoring_context&) const {
        tag_of(s) = mutated;
        return true;
    }
    void crossover(Solution& s, const Solution&, math::Rand48&, const evo::Scoring_context&) const {
        tag_of(s) = crossed;
    }
    void randomize(Solution& s, math::Rand48&, const evo::Scoring_context&) const { s = tagged(500); }
};

const evo::Scoring_context no_context{};

evo::Solution_population population_of(int target, double rate, double crossover,
                                       const std::vector<Member>& members) {
    evo::Solution_population p(target, rate, crossover);
    p.members = members;
    return p;
}

// The reference order of vary's draws with Recording_operations, and where they leave the
// generator.
struct Vary_reference {
    std::vector<Call> calls;
    math::Rand48 g;
};
Vary_reference reference_vary(std::uint32_t seed, std::size_t n, double rate, double crossover) {
    Vary_reference ref{{}, math::Rand48(seed)};
    math::Rand48& r = ref.g;
    auto mutate = [&] {
        ref.calls.push_back({"mutate", r.state()});
        return r.next() % 4 == 0;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (r.uniform01() < crossover) {
            r.uniform_index(static_cast<std::uint32_t>(n));
            ref.calls.push_back({"crossover", r.state()});
            r.next();
            mutate();
        } else if (rate > 0) {
            for (int k = 0; k < 100 && !mutate(); ++k) {
            }
        }
        ref.calls.push_back({"score", 0});
    }
    return ref;
}

}  // namespace

TEST(Variation, DrawOrderAgainstAReferenceGenerator) {
    const std::vector<Member> members = {{tagged(3), 3, 0}, {tagged(1), 1, 2}, {tagged(2), 2, 1}, {tagged(4), 4, 5}};
    const struct {
        double rate, crossover;
    } settings[] = {{0.5, 0.5}, {0.0, 0.5}, {0.5, 0.0}, {0.0, 0.0}, {0.5, 1.5}};
    for (const auto& s : settings) {
        for (std::uint32_t seed : {1u, 7u, 12345u}) {
            auto p = population_of(2, s.rate, s.crossover, members);
            std::vector<Call> calls;
            math::Rand48 g(seed);
            evo::vary_with(p, g, no_context, Recording_operations{&calls});
            const Vary_reference ref = reference_vary(seed, members.size(), s.rate, s.crossover);
            EXPECT_EQ(calls, ref.calls) << "rate " << s.rate << " crossover " << s.crossover << " seed " << seed;
            EXPECT_EQ(g, ref.g);
            EXPECT_GE(p.members.size(), members.size());
            EXPECT_LE(p.members.size(), 2 * members.size());
        }
    }
}

TEST(Variation, WithoutRatesChildrenAreCopiesThatReplaceTheirParents) {
    const std::vector<Member> members = {{tagged(3), 3, 0}, {tagged(1), NaN, 2}, {tagged(2), 2, 1}};
    auto p = population_of(2, 0.0, 0.0, members);
    std::vector<Call> calls;
    math::Rand48 g(9), r(9);
    evo::vary_with(p, g, no_context, Recording_operations{&calls});
    for (int k = 0; k < 3; ++k) r.uniform01();  // one uniform per member and nothing else
    EXPECT_EQ(g, r);
    EXPECT_EQ(tags(p.members), (std::vector<double>{3, 1, 2}));
    EXPECT_EQ(p.members[1].score, 1.0);  // rescored
    EXPECT_EQ(ages(p.members), (std::vector<std::int64_t>{0, 2, 1}));
}

TEST(Variation, ReplacementByAgeAndScore) {
    // Mutation alone (no crossover): the child keeps its parent's age and takes the parent's
    // place when its score is no worse or both are non-finite.
    const struct {
        double parent_score, child_score;
        bool replaces;
    } cases[] = {
        {1.0, 0.5, true}, {1.0, 1.0, true}, {1.0, 2.0, false}, {1.0, inf, false},
        {NaN, inf, true}, {inf, inf, true}, {inf, NaN, true},  {NaN, 7.0, true},
    };
    for (const auto& k : cases) {
        auto p = population_of(1, 0.5, 0.0, {{tagged(1), k.parent_score, 3}});
        math::Rand48 g(1);
        evo::vary_with(p, g, no_context, Scripted_operations{k.child_score, 0.0});
        if (k.replaces) {
            ASSERT_EQ(p.members.size(), 1u) << k.parent_score << " <- " << k.child_score;
        } else {
            ASSERT_EQ(p.members.size(), 2u) << k.parent_score << " <- " << k.child_score;
            EXPECT_EQ(tag_of(p.members[0].genome), 1.0);
            EXPECT_EQ(p.members[0].score, k.parent_score);
        }
        const Member& child = p.members.back();
        EXPECT_TRUE(scoring_test::same_bits(child.score, k.child_score)) << k.parent_score << " <- " << k.child_score;
        EXPECT_EQ(ages(p.members), std::vector<std::int64_t>(p.members.size(), 3));
    }
}

TEST(Variation, CrossoverChildrenTakeTheOlderAgeAndJoinBesideTheirParents) {
    // Every child is a crossover child (probability above 1) scored 0, better than its parent.
    // P's child replaces P only when its partner is P itself; an older partner makes it older,
    // so it is appended. Q, the older, is replaced whatever its partner.
    bool older_partner_seen = false;
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        auto p = population_of(2, 0.0, 1.5, {{tagged(5), 5, 1}, {tagged(9), 9, 4}});
        math::Rand48 g(seed), r(seed);
        evo::vary_with(p, g, no_context, Scripted_operations{0.0, 0.0});
        r.uniform01();
        const bool partner_is_q = r.uniform_index(2) == 1;
        older_partner_seen |= partner_is_q;
        if (partner_is_q) {
            EXPECT_EQ(tags(p.members), (std::vector<double>{5, 0, 0}));
            EXPECT_EQ(ages(p.members), (std::vector<std::int64_t>{1, 4, 4}));
        } else {
            EXPECT_EQ(tags(p.members), (std::vector<double>{0, 0}));
            EXPECT_EQ(ages(p.members), (std::vector<std::int64_t>{1, 4}));
        }
    }
    EXPECT_TRUE(older_partner_seen);
}

namespace {

// The reference order of add_new_members' draws with Recording_operations, for a population
// of `count` members, a queue of `queued` records and a front of `front` items.
struct Grow_reference {
    std::vector<Call> calls;
    math::Rand48 g;
    std::size_t emigrant = SIZE_MAX;  // position offered to the queue
    bool reseeds_all = false;
};
Grow_reference reference_grow(std::uint32_t seed, std::size_t count, int queued, std::size_t front, double rate,
                              std::int64_t generation, int target) {
    Grow_reference ref{{}, math::Rand48(seed)};
    math::Rand48& r = ref.g;
    auto reseed = [&] {
        for (int k = 0; rate > 0 && k < 100; ++k) {
            ref.calls.push_back({"mutate", r.state()});
            if (r.next() % 4 == 0) break;
        }
        ref.calls.push_back({"score", 0});
        ++count;
    };
    if (queued > 0) {
        ref.calls.push_back({"score", 0});
        ++count;
        --queued;
    }
    if (count > 0 && queued < 100) ref.emigrant = r.uniform_index(static_cast<std::uint32_t>(count));
    if (front > 0) {
        r.uniform_index(static_cast<std::uint32_t>(front));
        reseed();
    }
    if (generation % 1024 == 0 && r.uniform01() < 0.125) {
        ref.reseeds_all = true;
        for (std::size_t k = 0; k < front; ++k) reseed();
    }
    do {
        ref.calls.push_back({"randomize", r.state()});
        r.next();
        ref.calls.push_back({"score", 0});
        ++count;
    } while (count < static_cast<std::size_t>(target));
    return ref;
}

}  // namespace

TEST(Immigration, DrawOrderAgainstAReferenceGenerator) {
    int reseeded_all = 0;
    for (std::int64_t generation : {0, 1024, 5, -2048}) {
        for (std::uint32_t seed = 1; seed <= 240; seed += 17) {
            evo::Exchange_queue<Member> queue;
            queue.push(Member(tagged(42), 0.0, 7));
            auto p = population_of(6, 0.5, 0.0, {{tagged(1), 1, 0}, {tagged(2), 2, 3}});
            p.migration_queue = &queue;
            p.generation = generation;
            p.raw_front.insert({Member(tagged(10), 10, 2), 1.0, 3.0});
            p.raw_front.insert({Member(tagged(11), 11, 5), 0.5, 4.0});
            std::vector<Call> calls;
            math::Rand48 g(seed);
            evo::add_new_members_with(p, g, no_context, Recording_operations{&calls});

            const Grow_reference ref = reference_grow(seed, 2, 1, 2, 0.5, generation, 6);
            EXPECT_EQ(calls, ref.calls) << "generation " << generation << " seed " << seed;
            EXPECT_EQ(g, ref.g);
            reseeded_all += ref.reseeds_all;
            // The emigrant is a copy of the member at the drawn position, the immigrant included.
            const std::vector<double> before = {1, 2, 42};
            Member emigrant;
            ASSERT_TRUE(queue.try_pop(emigrant));
            EXPECT_EQ(tag_of(emigrant.genome), before[ref.emigrant]);
            EXPECT_EQ(p.members.size(), ref.reseeds_all ? 7u : 6u);
        }
    }
    EXPECT_GT(reseeded_all, 0);
}

TEST(Immigration, QueueAndTopUpRules) {
    const struct {
        const char* name;
        std::size_t members;  // tagged 1, 2, ...
        int target;
        int queued;  // records tagged 42 with age 7 and score 0
        std::size_t size_after;
        int queue_after;
        double emigrant;  // tag of the last record after the call, NaN: none offered
    } cases[] = {
        {"empty, no immigrant", 0, 3, 0, 3, 0, NaN},
        {"empty, an immigrant comes back", 0, 3, 1, 3, 1, 42},
        {"at the target", 3, 3, 0, 4, 1, NaN},  // the emigrant is a drawn member, see below
        {"queue left at 100", 2, 3, 101, 4, 100, NaN},
        {"queue left at 99", 2, 3, 100, 4, 100, NaN},
    };
    for (const auto& k : cases) {
        evo::Exchange_queue<Member> queue;
        for (int q = 0; q < k.queued; ++q) queue.push(Member(tagged(42), 0.0, 7));
        std::vector<Member> members;
        for (std::size_t m = 0; m < k.members; ++m) members.emplace_back(tagged(m + 1.0), m + 1.0, 1);
        auto p = population_of(k.target, 0.0, 0.0, members);
        p.migration_queue = &queue;
        p.generation = 1;
        math::Rand48 g(4);
        evo::add_new_members_with(p, g, no_context, Scripted_operations{});
        EXPECT_EQ(p.members.size(), k.size_after) << k.name;
        EXPECT_EQ(queue.size(), k.queue_after) << k.name;
        const auto records = queue.snapshot();
        if (k.queued > 0) {
            // The immigrant keeps its age and is scored on this island.
            const Member& immigrant = p.members[k.members];
            EXPECT_EQ(tag_of(immigrant.genome), 42) << k.name;
            EXPECT_EQ(immigrant.age, 7) << k.name;
            EXPECT_EQ(immigrant.score, 42) << k.name;
        }
        if (!std::isnan(k.emigrant)) {
            ASSERT_FALSE(records.empty()) << k.name;
            EXPECT_EQ(tag_of(records.back().genome), k.emigrant) << k.name;
            EXPECT_EQ(records.back().age, 7) << k.name;
        }
        // Draws: the emigrant's index when one is offered, then one per fresh member (none for
        // the stand-in), and no uniform off the 1024th generations.
        math::Rand48 r(4);
        const bool offered = (k.members > 0 || k.queued > 0) && k.queued - (k.queued > 0) < 100;
        if (offered) r.next();
        EXPECT_EQ(g, r) << k.name;
        // Fresh members are aged 0.
        EXPECT_EQ(p.members.back().age, 0) << k.name;
        EXPECT_EQ(tag_of(p.members.back().genome), 500) << k.name;
    }
}

TEST(Immigration, ReseedingFromTheFront) {
    // Generation 0 draws the uniform even with an empty front; nothing else is drawn here.
    for (std::int64_t generation : {0, 1}) {
        auto p = population_of(1, 0.0, 0.0, {});
        p.generation = generation;
        math::Rand48 g(2), r(2);
        evo::add_new_members_with(p, g, no_context, Scripted_operations{});
        if (generation == 0) r.uniform01();
        EXPECT_EQ(g, r);
        EXPECT_EQ(tags(p.members), std::vector<double>{500});
    }
    // At rate 0 a re-seeded member is an exact copy with its age, rescored; at a positive rate
    // it is mutated until it changes.
    for (double rate : {0.0, 0.5}) {
        auto p = population_of(0, rate, 0.0, {});
        p.generation = 1;
        p.raw_front.insert({Member(tagged(10), 99, 6), 1.0, 3.0});
        math::Rand48 g(2);
        evo::add_new_members_with(p, g, no_context, Scripted_operations{-1.0, 0.0});
        ASSERT_EQ(p.members.size(), 2u);
        EXPECT_EQ(tag_of(p.members[0].genome), rate > 0 ? -1.0 : 10.0);
        EXPECT_EQ(p.members[0].score, rate > 0 ? -1.0 : 10.0);
        EXPECT_EQ(p.members[0].age, 6);
        EXPECT_EQ(p.raw_front.items[0].individual.score, 99);  // the front keeps its own
    }
}

TEST(PopulationOperations, TheSearchsOwnOperationsOnAPreparedTrainingSet) {
    evo::Settings settings = population_test::training_settings({40});
    settings.solution_ops = 8;
    settings.context.equation_contexts[0].allowed_ops = {math::op::CONSTANT, math::op::VARIABLE, math::op::ADD,
                                                         math::op::MULTIPLY};
    const evo::Predictor predictor = population_test::predictor_of({{0, 1, 2, 3, 4}, {0, 9, 17, 25, 33}});
    evo::Exchange_queue<Member> queue;
    for (int island : {0, 1, 2}) {
        evo::Solution_population p(16, 0.015, 0.7);
        p.migration_queue = &queue;
        const evo::Scoring_context on_island{&settings, &predictor, island};
        math::Rand48 g(static_cast<std::uint32_t>(11 + island));
        for (int generation = 0; generation < 5; ++generation) {
            const std::size_t before = p.members.size();
            p.add_new_members(g, on_island);
            EXPECT_GE(p.members.size(), std::max<std::size_t>(16, before + 1));
            const std::size_t grown = p.members.size();
            p.vary(g, on_island);
            EXPECT_GE(p.members.size(), grown);
            EXPECT_LE(p.members.size(), 2 * grown);
            // Every member, immigrants and children included, is scored on this island.
            for (const Member& m : p.members) {
                EXPECT_EQ(m.genome.equation_count(), 1);
                EXPECT_TRUE(scoring_test::same_bits(m.score, m.genome.error_on_rows(on_island)));
            }
            p.select(g, on_island);
            EXPECT_LE(p.members.size(), island == 2 ? 32u : 16u);
            for (auto& m : p.members) ++m.age;
            ++p.generation;
        }
    }
    EXPECT_GT(queue.size(), 0);
}
