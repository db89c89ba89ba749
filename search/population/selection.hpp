#pragma once
// Selection: after a population has grown, it is cut back towards its target by age and score
// in the scheme its island's index chooses. Selection draws nothing and changes no score or age;
// it reads only scores, ages and the genome identity, so it serves every kind of population.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#include <emmintrin.h>

#include "search/population/genome_identity.hpp"
#include "search/population/individual_order.hpp"
#include "search/thread_scratch.hpp"

namespace evo {

// The three ways of cutting back; island index modulo 3 chooses.
enum class Selection_scheme {
    gap = 0,      // drop those farthest in score behind a member that dominates them
    count = 1,    // drop those that the most members dominate
    pruning = 2,  // drop those that a younger, better member prunes, keeping up to twice the target
};

// The scheme of an island; island indices are never negative, a negative one counts like its
// non-negative remainder.
inline Selection_scheme selection_scheme(int island_index) noexcept {
    const int r = island_index % 3;
    return static_cast<Selection_scheme>(r < 0 ? r + 3 : r);
}

namespace selection_detail {

// Removes member j by exchanging it with the last one; nothing is shifted.
template <class Members>
void remove_by_exchange(Members& members, std::size_t j) {
    if (j + 1 != members.size()) std::swap(members[j], members.back());
    members.pop_back();
}

// Whether m prunes j: m finite, no older, no worse as numbers, and not alike in both.
template <class Member>
bool prunes(const Member& m, const Member& j) noexcept {
    return std::isfinite(m.score) && m.age <= j.age && m.score <= j.score && !(m.age == j.age && m.score == j.score);
}

// Puts the member at order[k] into position k, for every k, by following the cycles.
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

// Replaces each of n distances g by its count term 1 + 0.001 g / (g + 1), two at a time; each
// lane does the same operations in the same order as the scalar formula, so the terms are the
// same to the bit.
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

// What the score order reads of a member, and its position before the sort.
struct Sort_key {
    double score;
    std::int64_t age;
    std::size_t position;
};

// The score order on keys, ties by position: the result of any sort is the stable one.
inline bool key_before(const Sort_key& a, const Sort_key& b) noexcept {
    const bool fa = std::isfinite(a.score);
    const bool fb = std::isfinite(b.score);
    if (fa != fb) return fa;
    if (fa && a.score != b.score) return a.score < b.score;
    if (a.age != b.age) return a.age < b.age;
    return a.position < b.position;
}

}  // namespace selection_detail

// Sorts the members stably in score order. The keys are sorted and each member then moves once,
// which costs less than moving members through the sort. Keys and order are the thread's own,
// kept from call to call.
template <class Members>
void sort_by_score(Members& members) {
    const std::size_t n = members.size();
    Thread_scratch<std::vector<selection_detail::Sort_key>, selection_detail::Sort_key> key_scratch;
    std::vector<selection_detail::Sort_key>& keys = key_scratch.get();
    keys.resize(n);
    for (std::size_t k = 0; k < n; ++k) keys[k] = {members[k].score, members[k].age, k};
    std::sort(keys.begin(), keys.end(), selection_detail::key_before);
    Thread_scratch<std::vector<std::size_t>, selection_detail::Sort_key> order_scratch;
    std::vector<std::size_t>& order = order_scratch.get();
    order.resize(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = keys[k].position;
    selection_detail::permute(members, order);
}

// Stable score order, then at most one duplicate removed above the target: the first pair from
// the back, both of equal score and equal genome, loses its older member. True when one went.
template <class Population>
bool remove_one_duplicate(Population& population, std::size_t target) {
    using Genome = std::decay_t<decltype(population.members.front().genome)>;
    auto& members = population.members;
    sort_by_score(members);
    for (std::size_t i = members.size(); i-- > target + 1;) {
        if (!scores_equal(members[i].score, members[i - 1].score)) continue;
        if (!Genome_identity<Genome>::equal(members[i].genome, members[i - 1].genome)) continue;
        // Position i takes the older of the two (the later one at equal ages) before it goes.
        if (members[i].age < members[i - 1].age) std::swap(members[i], members[i - 1]);
        selection_detail::remove_by_exchange(members, i);
        return true;
    }
    return false;
}

// Pruning: from the back, a member goes when another prunes it, until the target is reached;
// the rest are left in score order, at most twice the target.
// The members arrive in score order.
template <class Population>
void select_by_pruning(Population& population, std::size_t target) {
    auto& members = population.members;
    for (std::size_t j = members.size(); j-- > 0;) {
        if (members.size() <= target) break;
        // Positions up to j still hold the sorted members and later ones only members sorted
        // after j, none of which can prune it; so only the positions before j are tried.
        for (std::size_t m = 0; m < j; ++m) {
            if (!selection_detail::prunes(members[m], members[j])) continue;
            selection_detail::remove_by_exchange(members, j);
            break;
        }
    }
    sort_by_score(members);
    population.truncate(2 * target);
}

// The value of every member under the gap or the count scheme, from the members that dominate
// it: the gap scheme takes the largest score distance to a dominator; the count scheme adds, per
// dominator in position order, 1 plus a term below 0.001 that grows with the distance, so an
// infinite distance makes the value NaN. A NaN distance (a NaN score, or infinities of one sign)
// counts as +infinity. The members must be in score order.
//
// The score order settles most of dominance in advance. Of two members at positions i < j:
//   - both finite: i dominates j when no older and not alike in age and score; j never dominates i;
//   - i finite, j not: i dominates j when no older; j dominates i only at -infinity and no older;
//   - neither finite: i dominates j when younger and no worse as numbers; j never dominates i.
// Every distance to a non-finite member is infinite, and between finite members it grows with
// the position of the dominated one, so the gap value is the distance to the first dominator.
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
    std::size_t finite = 0;  // the finite members come first
    while (finite < n && std::isfinite(score[finite])) ++finite;
    std::int64_t youngest_finite = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = 0; k < finite; ++k) youngest_finite = std::min(youngest_finite, age[k]);
    std::int64_t youngest_minus_infinity = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = finite; k < n; ++k)
        if (score[k] == -infinity) youngest_minus_infinity = std::min(youngest_minus_infinity, age[k]);

    const bool by_gap = scheme == Selection_scheme::gap;
    std::vector<double> value(n, 0.0);
    std::vector<double> term(finite);
    for (std::size_t x = 0; x < finite; ++x) {
        const double sx = score[x];
        const std::int64_t ax = age[x];
        auto dominated_by = [&](std::size_t i) { return (age[i] < ax) | ((age[i] == ax) & (score[i] != sx)); };
        double v = 0.0;
        if (by_gap) {
            std::size_t i = 0;
            while (i < x && !dominated_by(i)) ++i;
            if (i < x) v = std::fabs(score[i] - sx);
        } else {
            // The distances to the dominators in position order, gathered without a branch,
            // then their terms added in that order.
            std::size_t count = 0;
            for (std::size_t i = 0; i < x; ++i) {
                term[count] = std::fabs(score[i] - sx);
                count += dominated_by(i);
            }
            selection_detail::count_terms(term.data(), count);
            for (std::size_t i = 0; i < count; ++i) v = term[i] + v;
        }
        // A dominator at -infinity comes after every finite member, at an infinite distance.
        if (youngest_minus_infinity <= ax) v = by_gap ? infinity : nan;
        value[x] = v;
    }
    for (std::size_t x = finite; x < n; ++x) {
        bool dominated = youngest_finite <= age[x];
        for (std::size_t i = finite; i < x && !dominated; ++i) dominated = age[i] < age[x] && score[i] <= score[x];
        value[x] = !dominated ? 0.0 : by_gap ? infinity : nan;
    }
    return value;
}

// Orders the members by value with an exchange sort: for each position, every later member with
// a smaller value (a finite one against a non-finite one) is exchanged into it. Non-finite values
// go last and count as equal; equal values are never exchanged. The sort runs on keys in which
// every non-finite value is +infinity, so one comparison decides, and each member moves once.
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
    selection_detail::permute(members, order);
}

// The gap and count schemes: members ordered by their dominance value, the first target kept.
// The members arrive in score order.
template <class Population>
void select_by_dominance(Population& population, std::size_t target, Selection_scheme scheme) {
    auto& members = population.members;
    order_by_value(members, dominance_values(members, scheme));
    population.truncate(target);
}

// One selection: the duplicate pass, then the island's scheme. A negative target counts as 0.
template <class Population>
void select_members(Population& population, int island_index) {
    const std::size_t target = static_cast<std::size_t>(std::max(population.target, 0));
    // Both schemes begin with a sort in score order, which may be unstable; the members are
    // still in score order unless the duplicate pass moved the last member into a gap.
    if (remove_one_duplicate(population, target)) sort_by_score(population.members);
    const Selection_scheme scheme = selection_scheme(island_index);
    if (scheme == Selection_scheme::pruning) select_by_pruning(population, target);
    else select_by_dominance(population, target, scheme);
}

}  // namespace evo
