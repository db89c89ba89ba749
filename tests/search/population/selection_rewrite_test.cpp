// The faster forms of selection against the forms they replaced, kept here as written before:
// on many random populations (ties, NaN, both infinities, both zeros, overflowing distances,
// equal ages, ages beyond what a double holds exactly, empty and one-member populations) every
// value, member order, score and age must agree to the bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "math/eval/instruction_set.hpp"
#include "math/model/rand48.hpp"
#include "search/population/selection.hpp"

namespace {

// A member as selection reads it; the genome names the member and makes duplicates.
struct Plain {
    // Genomes are small ints shared by several members, so equal genomes (duplicates) are common;
    // Genome_identity<int> below compares them with ==.
    int genome;
    // Scores include NaN, both infinities, both zeros and values near the largest double, so every
    // comparison in selection meets its edge cases.
    double score;
    // Ages can be negative or at either end of int64, including values beyond 2^53 that a double
    // cannot hold exactly.
    std::int64_t age;
    // The member's index when drawn; it separates members that agree in genome, score and age, so
    // same_members can check order, not just content.
    int tag;
};

}  // namespace

namespace evo {
// Gives selection's duplicate test a way to read int genomes: the hash is the value itself and two
// genomes are equal when their ints are.
template <>
struct Genome_identity<int> {
    static std::uint32_t hash(int g) noexcept { return static_cast<std::uint32_t>(g); }
    static bool equal(int a, int b) noexcept { return a == b; }
};
}  // namespace evo

namespace {

// Holds the members and the target count; target goes to evo::select_members, which gets no count
// argument, while the former form is passed it directly.
struct Plain_population {
    std::vector<Plain> members;
    int target = 0;
    // Keeps the first n members; when n is at least the size, nothing changes.
    void truncate(std::size_t n) {
        if (n < members.size()) members.resize(n);
    }
};

namespace before {

using evo::Selection_scheme;

// Removes in constant time by moving the last member into slot j, so order is lost: [a, b, c, d]
// with j = 1 becomes [a, d, c], and callers sort again when order matters.
template <class Members>
void remove_by_exchange(Members& members, std::size_t j) {
    if (j + 1 != members.size()) std::swap(members[j], members.back());
    members.pop_back();
}

// m prunes j when m has a finite score, is no older and scores no worse, and the two are not tied
// on both; a NaN score of j fails score <= and so is never pruned.
template <class Member>
bool prunes(const Member& m, const Member& j) noexcept {
    return std::isfinite(m.score) && m.age <= j.age && m.score <= j.score && !(m.age == j.age && m.score == j.score);
}

// Rearranges members in place so slot s ends up with the member order[s] named, following each
// cycle once and resetting order to the identity as it goes: order [2, 0, 1] turns [m0, m1, m2]
// into [m2, m0, m1].
template <class Members>
void permute(Members& members, std::vector<std::size_t>& order) {
    for (std::size_t s = 0; s < order.size(); ++s) {
        if (order[s] == s) continue;
        auto held = std::move(members[s]);
        std::size_t k = s;
        while (order[k] != s) {
            const std::size_t next = order[k];
            members[k] = std::move(members[next]);
            order[k] = k;
            k = next;
        }
        members[k] = std::move(held);
        order[k] = k;
    }
}

// Maps each gap g to 1 + 0.001 g / (g + 1), two lanes at a time, then the odd tail with the same
// operations in the same order, so every element gets identical bits: g = 1 gives 1.0005, and an
// infinite gap gives inf / inf, NaN.
inline void count_terms(double* g, std::size_t n) noexcept {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d weight = _mm_set1_pd(0.001);
    std::size_t k = 0;
    for (; k + 2 <= n; k += 2) {
        const __m128d gap = _mm_loadu_pd(g + k);
        _mm_storeu_pd(g + k, _mm_add_pd(one, _mm_div_pd(_mm_mul_pd(weight, gap), _mm_add_pd(gap, one))));
    }
    for (; k < n; ++k) g[k] = 1.0 + 0.001 * g[k] / (g[k] + 1.0);
}

// The sort moves these small keys, not members; position keeps the member's index so permute can
// apply the result in one pass.
struct Sort_key {
    double score;
    std::int64_t age;
    std::size_t position;
};

// A strict total order: finite scores first, ascending; ties and all non-finite scores (NaN and
// both infinities alike) by age, then original position, so the result does not depend on
// std::sort's stability. -0.0 and 0.0 are equal here and fall through to age.
inline bool key_before(const Sort_key& a, const Sort_key& b) noexcept {
    const bool fa = std::isfinite(a.score);
    const bool fb = std::isfinite(b.score);
    if (fa != fb) return fa;
    if (fa && a.score != b.score) return a.score < b.score;
    if (a.age != b.age) return a.age < b.age;
    return a.position < b.position;
}

template <class Members>
void sort_by_score(Members& members) {
    const std::size_t n = members.size();
    std::vector<Sort_key> keys(n);
    for (std::size_t k = 0; k < n; ++k) keys[k] = {members[k].score, members[k].age, k};
    std::sort(keys.begin(), keys.end(), key_before);
    std::vector<std::size_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = keys[k].position;
    permute(members, order);
}

// Sorts, then checks neighbouring pairs from the end down to the pair (target, target + 1) and
// removes at most one member: the older of the first pair with equal scores and equal genomes.
// With 5 members and target 2, only pairs (3, 4) and (2, 3) are tried.
template <class Population>
bool remove_one_duplicate(Population& population, std::size_t target) {
    using Genome = std::decay_t<decltype(population.members.front().genome)>;
    auto& members = population.members;
    sort_by_score(members);
    for (std::size_t i = members.size(); i-- > target + 1;) {
        if (!evo::scores_equal(members[i].score, members[i - 1].score)) continue;
        if (!evo::Genome_identity<Genome>::equal(members[i].genome, members[i - 1].genome)) continue;
        // The younger of the two moves to slot i - 1, so the older one, now at i, is removed.
        if (members[i].age < members[i - 1].age) std::swap(members[i], members[i - 1]);
        remove_by_exchange(members, i);
        return true;
    }
    return false;
}

// Walks j from the end toward the front, stopping once no more than target remain, and removes j
// when any earlier member prunes it; then sorts and keeps at most twice the target.
template <class Population>
void select_by_pruning(Population& population, std::size_t target) {
    auto& members = population.members;
    for (std::size_t j = members.size(); j-- > 0;) {
        if (members.size() <= target) break;
        for (std::size_t m = 0; m < j; ++m) {
            if (!prunes(members[m], members[j])) continue;
            // The member moved into slot j came from a later slot that the loop has passed, so it
            // is not tested again at j.
            remove_by_exchange(members, j);
            break;
        }
    }
    sort_by_score(members);
    population.truncate(2 * target);
}

// Expects members in sort_by_score order, so finite scores form a leading run. Each member gets 0
// when nothing dominates it; otherwise the gap scheme stores the distance to the first dominating
// member and the count scheme a sum of weighted terms.
template <class Members>
std::vector<double> dominance_values(const Members& members, Selection_scheme scheme) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = members.size();
    std::vector<double> score(n);
    std::vector<std::int64_t> age(n);
    for (std::size_t k = 0; k < n; ++k) {
        score[k] = members[k].score;
        age[k] = members[k].age;
    }
    std::size_t finite = 0;
    while (finite < n && std::isfinite(score[finite])) ++finite;
    std::int64_t youngest_finite = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = 0; k < finite; ++k) youngest_finite = std::min(youngest_finite, age[k]);
    // An age may be the largest one: "none" is a flag of its own, not that age.
    bool any_minus_infinity = false;
    std::int64_t youngest_minus_infinity = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = finite; k < n; ++k)
        if (score[k] == -infinity) {
            any_minus_infinity = true;
            youngest_minus_infinity = std::min(youngest_minus_infinity, age[k]);
        }

    // Count example: two dominating members at gaps 1 and 3 give 1.0005 + 1.00075 = 2.00125.
    const bool by_gap = scheme == Selection_scheme::gap;
    std::vector<double> value(n, 0.0);
    // Sized by the finite run, since only finite members sum terms and x never exceeds it.
    std::vector<double> term(finite);
    for (std::size_t x = 0; x < finite; ++x) {
        const double sx = score[x];
        const std::int64_t ax = age[x];
        // Member i dominates x when it is younger, or the same age with a different score; within
        // the sorted finite run, i < x already scores no worse.
        auto dominated_by = [&](std::size_t i) { return (age[i] < ax) | ((age[i] == ax) & (score[i] != sx)); };
        double v = 0.0;
        if (by_gap) {
            std::size_t i = 0;
            while (i < x && !dominated_by(i)) ++i;
            if (i < x) v = std::fabs(score[i] - sx);
        } else {
            // Every gap is written to term[count], but count moves on only when i dominates, so a
            // gap of a non-dominating i is overwritten and the first count entries hold exactly
            // the dominating gaps.
            std::size_t count = 0;
            for (std::size_t i = 0; i < x; ++i) {
                term[count] = std::fabs(score[i] - sx);
                count += dominated_by(i);
            }
            count_terms(term.data(), count);
            // Adds in ascending i, adding each term to the running sum as term + v; a bitwise
            // comparison depends on this order.
            for (std::size_t i = 0; i < count; ++i) v = term[i] + v;
        }
        // A member with a -inf score that is no older outranks any finite score, so x gets
        // infinity under the gap scheme and NaN under the count scheme.
        if (any_minus_infinity && youngest_minus_infinity <= ax) v = by_gap ? infinity : nan;
        value[x] = v;
    }
    for (std::size_t x = finite; x < n; ++x) {
        // A non-finite member is dominated by any finite member no older than it, or by an earlier
        // non-finite one that is strictly younger and scores no worse.
        bool dominated = finite > 0 && youngest_finite <= age[x];
        for (std::size_t i = finite; i < x && !dominated; ++i) dominated = age[i] < age[x] && score[i] <= score[x];
        value[x] = !dominated ? 0.0 : by_gap ? infinity : nan;
    }
    return value;
}

// Sends NaN and both infinities to +inf, then runs an exchange sort: held carries the smallest key
// seen for slot i, and each smaller key found later swaps both key and order entries. Keys [2, 1,
// 1] give order [1, 2, 0], so ties are not kept in input order.
template <class Members>
void order_by_value(Members& members, const std::vector<double>& value) {
    const std::size_t n = members.size();
    std::vector<double> key(n);
    for (std::size_t k = 0; k < n; ++k)
        key[k] = std::isfinite(value[k]) ? value[k] : std::numeric_limits<double>::infinity();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (std::size_t i = 0; i < n; ++i) {
        double held = key[i];
        for (std::size_t j = i + 1; j < n; ++j) {
            if (!(key[j] < held)) continue;
            std::swap(key[j], held);
            std::swap(order[i], order[j]);
        }
        key[i] = held;
    }
    permute(members, order);
}

// Negative target counts are clamped to 0. sort_by_score runs inside the duplicate removal, but a
// removal by exchange breaks that order, so the members are sorted again only when a member was
// removed.
template <class Population>
void select_members(Population& population, int target_count, int island_index) {
    const std::size_t target = static_cast<std::size_t>(std::max(target_count, 0));
    if (remove_one_duplicate(population, target)) sort_by_score(population.members);
    const Selection_scheme scheme = evo::selection_scheme(island_index);
    // Pruning does its own truncation, to twice the target; the other schemes order by dominance
    // value and keep only target members.
    if (scheme == Selection_scheme::pruning) {
        select_by_pruning(population, target);
        return;
    }
    auto& members = population.members;
    before::order_by_value(members, before::dominance_values(members, scheme));
    population.truncate(target);
}

}  // namespace before

// Copies the raw bits so comparisons are exact: NaN matches NaN of the same bits, and -0.0 differs
// from 0.0.
std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Values agree when their bits do.
::testing::AssertionResult same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " " << b.size();
    for (std::size_t k = 0; k < a.size(); ++k)
        if (bits(a[k]) != bits(b[k]))
            return ::testing::AssertionFailure() << "at " << k << ": " << a[k] << " vs " << b[k];
    return ::testing::AssertionSuccess();
}

// Members agree when they come in the same order with the same genome, score bits and age.
::testing::AssertionResult same_members(const std::vector<Plain>& a, const std::vector<Plain>& b) {
    // Tags are compared too, so two members that are equal in every other field but sit in
    // exchanged places still fail.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " " << b.size();
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].tag != b[k].tag || a[k].genome != b[k].genome || bits(a[k].score) != bits(b[k].score) ||
            a[k].age != b[k].age)
            return ::testing::AssertionFailure() << "at " << k << ": member " << a[k].tag << " vs " << b[k].tag;
    return ::testing::AssertionSuccess();
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// int64 extremes for ages, where a youngest-age search starting at the largest value cannot tell a
// real age from none.
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// How a random population is drawn: few distinct scores and ages make ties common, continuous
// scores make them rare; some populations carry ages no double holds exactly.
struct Draw {
    // Size bound: the size comes from uniform_index(max_size + 1), so empty and one-member
    // populations also occur.
    std::uint32_t max_size;
    bool continuous_scores;
    bool huge_ages;
};

// Genomes come from uniform_index(1 + n / 4), a range much smaller than n, so shared genomes are
// common; ages come from a per-population count and are shifted down by 3, so negative ages and
// many equal ages occur.
std::vector<Plain> random_members(math::Rand48& g, const Draw& d) {
    // 1.0 appears twice in the 14-entry palette, so it is drawn more often than the others.
    const double palette[] = {-inf, -1e308, -2.0, -0.0, 0.0, 1.0, 1.0, 2.5, 1e308, inf, NaN, -NaN, 3.0, 1e-300};
    const std::int64_t huge[] = {int64_max, int64_max - 1, int64_min, int64_min + 1, (std::int64_t{1} << 53) + 1,
                                 (std::int64_t{1} << 53), -(std::int64_t{1} << 53) - 1};
    const std::uint32_t n = g.uniform_index(d.max_size + 1);
    const std::uint32_t ages = 1 + g.uniform_index(40);
    std::vector<Plain> out;
    for (std::uint32_t k = 0; k < n; ++k) {
        Plain p;
        p.tag = static_cast<int>(k);
        p.genome = static_cast<int>(g.uniform_index(1 + n / 4));
        // With continuous scores only about one member in ten draws from the palette; otherwise
        // every score does.
        const bool special = !d.continuous_scores || g.uniform_index(10) == 0;
        p.score = special ? palette[g.uniform_index(14)] : g.uniform01() * 100.0 - 20.0;
        p.age = static_cast<std::int64_t>(g.uniform_index(ages)) - 3;
        // About one member in four takes an extreme age when the draw asks for huge ages.
        if (d.huge_ages && g.uniform_index(4) == 0) p.age = huge[g.uniform_index(7)];
        out.push_back(p);
    }
    return out;
}

// From tiny tie-heavy populations up to 300 members, with continuous scores and extreme ages mixed
// in.
const Draw draws[] = {
    {3, false, false},   {12, false, false}, {40, false, false}, {300, false, false},
    {300, true, false},  {40, false, true},  {300, true, true},
};

}  // namespace

TEST(SelectionRewrite, SortByScoreMatchesItsFormerSort) {
    // Random orders, and sorted ones: as they are, with one member moved elsewhere (as the
    // duplicate pass leaves them), and with their halves exchanged (few descents, many moves).
    math::Rand48 g(4711);
    for (const Draw& d : draws)
        for (int trial = 0; trial < 150; ++trial) {
            std::vector<Plain> drawn = random_members(g, d);
            std::vector<Plain> sorted = drawn;
            // Sorted input helps build the "moved" and "halves" cases, which break a sorted order
            // in known ways.
            before::sort_by_score(sorted);
            std::vector<Plain> moved = sorted;
            if (!moved.empty()) {
                const std::size_t from = g.uniform_index(static_cast<std::uint32_t>(moved.size()));
                const std::size_t to = g.uniform_index(static_cast<std::uint32_t>(moved.size()));
                const Plain m = moved[from];
                moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(from));
                moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(to), m);
            }
            std::vector<Plain> halves = sorted;
            // Rotating by half gives a sequence of two sorted runs.
            std::rotate(halves.begin(), halves.begin() + static_cast<std::ptrdiff_t>(halves.size() / 2), halves.end());
            for (std::vector<Plain>* input : {&drawn, &sorted, &moved, &halves}) {
                std::vector<Plain> members = *input;
                std::vector<Plain> expected = *input;
                before::sort_by_score(expected);
                evo::sort_by_score(members);
                ASSERT_TRUE(same_members(members, expected)) << "size " << members.size() << " trial " << trial;
            }
        }
}

TEST(SelectionRewrite, DominanceValuesMatchTheirFormerComputationToTheBit) {
    // Under every vector set the processor has: the count sums run wider where it can.
    std::vector<math::Instruction_set> sets = {math::Instruction_set::sse2};
    const math::Instruction_set widest = math::detected_instruction_set();
    if (widest != math::Instruction_set::sse2) sets.push_back(widest);
    for (const math::Instruction_set set : sets) {
        // Forces each instruction set in turn while force is alive, so the wider count-sum path is
        // also checked against the SSE2 reference.
        math::Instruction_set_override force(set);
        math::Rand48 g(815);
        for (const Draw& d : draws)
            for (int trial = 0; trial < 150; ++trial) {
                std::vector<Plain> members = random_members(g, d);
                // dominance_values needs score-sorted input, so both forms get the same sorted
                // members.
                before::sort_by_score(members);
                for (auto scheme : {evo::Selection_scheme::gap, evo::Selection_scheme::count}) {
                    ASSERT_TRUE(
                        same_bits(evo::dominance_values(members, scheme), before::dominance_values(members, scheme)))
                        << math::instruction_set_name(set) << " scheme " << static_cast<int>(scheme) << " size "
                        << members.size() << " trial " << trial;
                }
            }
    }
}

TEST(SelectionRewrite, OrderByValueMatchesTheFormerExchangeSort) {
    // Values as dominance gives them, and arbitrary ones: ties, both zeros, NaN and infinities.
    const double palette[] = {0.0, -0.0, 1.0, 1.0, 2.0, 2.0005, inf, -inf, NaN, -1.0, 1e308};
    math::Rand48 g(99);
    for (const Draw& d : draws)
        for (int trial = 0; trial < 150; ++trial) {
            std::vector<Plain> members = random_members(g, d);
            before::sort_by_score(members);
            std::vector<std::vector<double>> value_sets = {
                before::dominance_values(members, evo::Selection_scheme::gap),
                before::dominance_values(members, evo::Selection_scheme::count)};
            std::vector<double> arbitrary;
            for (std::size_t k = 0; k < members.size(); ++k)
                arbitrary.push_back(g.uniform_index(3) == 0 ? g.uniform01() : palette[g.uniform_index(11)]);
            value_sets.push_back(arbitrary);
            for (const std::vector<double>& values : value_sets) {
                std::vector<Plain> ordered = members;
                std::vector<Plain> expected = members;
                evo::order_by_value(ordered, values);
                before::order_by_value(expected, values);
                ASSERT_TRUE(same_members(ordered, expected)) << "size " << members.size() << " trial " << trial;
                // Settling only a head leaves that head as the whole sort does, the rest behind it.
                const std::size_t settled = g.uniform_index(static_cast<std::uint32_t>(members.size()) + 2);
                std::vector<Plain> head = members;
                evo::order_by_value(head, values, settled);
                const std::size_t kept = std::min(settled, head.size());
                ASSERT_TRUE(same_members({head.begin(), head.begin() + static_cast<std::ptrdiff_t>(kept)},
                                         {expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(kept)}))
                    << "settled " << settled << " trial " << trial;
                // Past the settled head only membership is promised, so the remaining tags are
                // compared as sorted sets, not in order.
                std::vector<int> rest_tags, expected_rest_tags;
                for (std::size_t k = kept; k < head.size(); ++k) {
                    rest_tags.push_back(head[k].tag);
                    expected_rest_tags.push_back(expected[k].tag);
                }
                std::sort(rest_tags.begin(), rest_tags.end());
                std::sort(expected_rest_tags.begin(), expected_rest_tags.end());
                ASSERT_EQ(rest_tags, expected_rest_tags);
            }
        }
}

TEST(SelectionRewrite, PruningAndDuplicatesMatchTheirFormerForms) {
    math::Rand48 g(2024);
    for (const Draw& d : draws)
        for (int trial = 0; trial < 150; ++trial) {
            const std::vector<Plain> members = random_members(g, d);
            // Targets run up to size + 1, so the duplicate scan and the pruning stop condition are
            // also tried with nothing to do.
            const std::size_t target = g.uniform_index(static_cast<std::uint32_t>(members.size()) + 2);
            Plain_population p{members}, q{members};
            ASSERT_EQ(evo::remove_one_duplicate(p, target), before::remove_one_duplicate(q, target));
            ASSERT_TRUE(same_members(p.members, q.members)) << "duplicates, trial " << trial;
            // Pruning runs on sorted members, as in selection, after a removal may have broken the
            // order.
            evo::sort_by_score(p.members);
            before::sort_by_score(q.members);
            evo::select_by_pruning(p, target);
            before::select_by_pruning(q, target);
            ASSERT_TRUE(same_members(p.members, q.members)) << "pruning, size " << members.size() << " trial " << trial;
        }
}

TEST(SelectionRewrite, WholeSelectionMatchesItsFormerFormOnEveryScheme) {
    math::Rand48 g(31337);
    for (const Draw& d : draws)
        for (int trial = 0; trial < 100; ++trial) {
            const std::vector<Plain> members = random_members(g, d);
            // Starts at -1, so the former form's clamp of a negative count to 0 is also exercised.
            const int target = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(members.size()) + 2)) - 1;
            for (int island : {0, 1, 2, 4}) {
                Plain_population p{members, target}, q{members, target};
                evo::select_members(p, island);
                before::select_members(q, target, island);
                ASSERT_TRUE(same_members(p.members, q.members))
                    << "island " << island << " target " << target << " size " << members.size() << " trial " << trial;
            }
        }
}
