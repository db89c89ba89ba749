#pragma once
// Selection: after a population has grown, it is cut back towards its target by age and score
// in the scheme its island's index chooses. Selection draws nothing and changes no score or age;
// it reads only scores, ages and the genome identity, so it serves every kind of population.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#include <emmintrin.h>

#include "math/eval/instruction_set.hpp"
#include "search/population/dominance_count.hpp"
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

// The score as an unsigned number in the score order: finite scores in numeric order, the two
// zeros alike, and every non-finite score above them all and alike; one integer comparison then
// does what the finiteness tests and the score comparison did.
inline std::uint64_t score_rank(double score) noexcept {
    if (!std::isfinite(score)) return ~std::uint64_t{0};
    const double canonical = score + 0.0;  // -0 becomes +0
    std::uint64_t bits;
    std::memcpy(&bits, &canonical, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// What the score order reads of a member, and its position before the sort.
struct Sort_key {
    std::uint64_t score;  // score_rank of the member's score
    std::int64_t age;
    std::size_t position;
};

// The score order on keys, ties by position: the result of any sort is the stable one.
inline bool key_before(const Sort_key& a, const Sort_key& b) noexcept {
    if (a.score != b.score) return a.score < b.score;
    if (a.age != b.age) return a.age < b.age;
    return a.position < b.position;
}

// key_before as a function object, which the standard sort inlines.
struct Key_order {
    bool operator()(const Sort_key& a, const Sort_key& b) const noexcept { return key_before(a, b); }
};

// Sorts n keys by insertion as long as no more than budget keys have moved; false, with the keys
// still a permutation of themselves, once more would have to.
inline bool insertion_sort_within(Sort_key* keys, std::size_t n, std::size_t budget) noexcept {
    std::size_t moved = 0;
    for (std::size_t k = 1; k < n; ++k) {
        const Sort_key held = keys[k];
        std::size_t j = k;
        for (; j > 0 && key_before(held, keys[j - 1]); --j) keys[j] = keys[j - 1];
        keys[j] = held;
        moved += k - j;
        if (moved > budget) return false;
    }
    return true;
}

// Sorts n keys. Selection often sorts members that are sorted already, or sorted but for one
// moved into a gap; those take one pass, or an insertion sort that moves few keys.
inline void sort_keys(Sort_key* keys, std::size_t n) {
    std::size_t descents = 0;
    for (std::size_t k = 1; k < n && descents <= 2; ++k) descents += key_before(keys[k], keys[k - 1]);
    if (descents == 0) return;
    if (descents <= 2 && insertion_sort_within(keys, n, 2 * n)) return;
    std::sort(keys, keys + n, Key_order{});
}

// The exchange sort of order_by_value on n keys (never NaN): for each position i, every later key
// below the one held is exchanged into it, and order follows the keys. least holds the keys in
// ascending order: before pass i, positions i on hold the keys least[i] on, so a pass ends as
// soon as it holds least[i], since no later key is below it. Passes from `passes` on are left
// out. Most of a count scheme's passes exchange every few keys, where a plain loop does best
// (measured against comparing several keys per instruction, against unrolling and against a
// loop without branches).
inline void exchange_sort(double* key, const double* least, std::size_t* order, std::size_t n,
                          std::size_t passes) noexcept {
    for (std::size_t i = 0; i < n && i < passes; ++i) {
        double held = key[i];
        const double floor = least[i];
        if (held == floor) continue;
        std::size_t held_order = order[i];
        for (std::size_t j = i + 1; j < n; ++j) {
            if (!(key[j] < held)) continue;
            std::swap(key[j], held);
            std::swap(order[j], held_order);
            if (held == floor) break;
        }
        key[i] = held;
        order[i] = held_order;
    }
}

// One dominator step of the count scheme for two members x (scores sx, age ranks rx) against
// member i: its count term is added where i dominates x, 0 elsewhere. Adding 0 leaves every sum
// as it was (sums start at +0 and never become -0), so each lane adds the same terms in the same
// order as a sum over the dominators alone.
inline __m128d count_step(__m128d v, __m128d sx, __m128d rx, double score_i, double rank_i) noexcept {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d si = _mm_set1_pd(score_i);
    const __m128d ri = _mm_set1_pd(rank_i);
    const __m128d gap = _mm_andnot_pd(_mm_set1_pd(-0.0), _mm_sub_pd(si, sx));
    const __m128d term = _mm_add_pd(one, _mm_div_pd(_mm_mul_pd(_mm_set1_pd(0.001), gap), _mm_add_pd(gap, one)));
    const __m128d dominates =
        _mm_or_pd(_mm_cmplt_pd(ri, rx), _mm_and_pd(_mm_cmpeq_pd(ri, rx), _mm_cmpneq_pd(si, sx)));
    return _mm_add_pd(_mm_and_pd(term, dominates), v);
}

// The count value of each of the first finite members, in score order, from their scores and
// their ages as numbers in the same order (age ranks). Member x's value adds 1 + 0.001 g / (g + 1)
// for each dominator i < x, g = |score[i] - score[x]|, in position order: v = term + v. Members
// from x on are worked four at once, each in a lane of its own; a member never dominates itself,
// so each pair of lanes runs up to the first member of its pair with no mask.
inline void count_values_from(std::size_t x, const double* score, const double* rank, std::size_t finite,
                              double* value) noexcept {
    for (; x + 4 <= finite; x += 4) {
        const __m128d sa = _mm_loadu_pd(score + x), ra = _mm_loadu_pd(rank + x);
        const __m128d sb = _mm_loadu_pd(score + x + 2), rb = _mm_loadu_pd(rank + x + 2);
        __m128d va = _mm_setzero_pd(), vb = _mm_setzero_pd();
        for (std::size_t i = 0; i <= x; ++i) {
            va = count_step(va, sa, ra, score[i], rank[i]);
            vb = count_step(vb, sb, rb, score[i], rank[i]);
        }
        for (std::size_t i = x + 1; i <= x + 2; ++i) vb = count_step(vb, sb, rb, score[i], rank[i]);
        _mm_storeu_pd(value + x, va);
        _mm_storeu_pd(value + x + 2, vb);
    }
    for (; x < finite; ++x) {
        const double sx = score[x];
        const double rx = rank[x];
        double v = 0.0;
        for (std::size_t i = 0; i < x; ++i) {
            if (!((rank[i] < rx) | ((rank[i] == rx) & (score[i] != sx)))) continue;
            const double gap = std::fabs(score[i] - sx);
            v = (1.0 + 0.001 * gap / (gap + 1.0)) + v;
        }
        value[x] = v;
    }
}

// The count values, on the widest vector set in use: the wide kernel takes whole blocks, the
// baseline the rest.
inline void count_values(const double* score, const double* rank, std::size_t finite, double* value) noexcept {
    std::size_t done = 0;
    const math::Instruction_set set = math::active_instruction_set();
    if (set == math::Instruction_set::avx2 || set == math::Instruction_set::avx512)
        done = dominance_count::count_values_avx2(score, rank, finite, value);
    count_values_from(done, score, rank, finite, value);
}

// The first of count positions whose youngest age so far is no older than age; count when none is.
// The youngest age so far only falls along the positions, so a bisection finds it.
inline std::size_t first_no_older(const std::int64_t* youngest, std::size_t count, std::int64_t age) noexcept {
    return static_cast<std::size_t>(
        std::partition_point(youngest, youngest + count, [age](std::int64_t y) { return y > age; }) - youngest);
}

// The youngest age up to each of the first count members.
template <class Members>
void youngest_so_far(const Members& members, std::size_t count, std::vector<std::int64_t>& youngest) {
    youngest.resize(count);
    std::int64_t y = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = 0; k < count; ++k) youngest[k] = y = std::min(y, members[k].age);
}

// The first of the first count members, in score order with finite scores, that dominates a
// member of the given age and score placed after them; count when none does. The first member no
// older is the one, unless it is alike in age and score: then so is every member up to it (ties
// in score are in age order), and none dominates.
template <class Members>
std::size_t first_dominator(const Members& members, const std::vector<std::int64_t>& youngest, std::size_t count,
                            std::int64_t age, double score) noexcept {
    const std::size_t i = first_no_older(youngest.data(), count, age);
    return i < count && ((members[i].age < age) | (members[i].score != score)) ? i : count;
}

// Each age as a double in the same order: the age itself when every age is exact as a double,
// else its rank among the distinct ages.
inline void age_ranks(const std::int64_t* age, std::size_t n, double* rank, std::vector<std::int64_t>& distinct) {
    constexpr std::int64_t exact = std::int64_t{1} << 53;
    bool all_exact = true;
    for (std::size_t k = 0; k < n; ++k) all_exact &= (age[k] >= -exact) & (age[k] <= exact);
    if (all_exact) {
        for (std::size_t k = 0; k < n; ++k) rank[k] = static_cast<double>(age[k]);
        return;
    }
    distinct.assign(age, age + n);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (std::size_t k = 0; k < n; ++k)
        rank[k] = static_cast<double>(std::lower_bound(distinct.begin(), distinct.end(), age[k]) - distinct.begin());
}

// The working storage of dominance_values, kept by each thread from call to call.
struct Dominance_scratch {
    std::vector<double> score;
    std::vector<double> rank;          // age ranks (count scheme)
    std::vector<std::int64_t> age;
    std::vector<std::int64_t> youngest;  // youngest age up to each position (gap scheme)
    std::vector<std::int64_t> distinct;  // distinct ages, when some age is not exact as a double
};

// The working storage of order_by_value.
struct Order_scratch {
    std::vector<double> key;
    std::vector<double> least;  // the keys in ascending order
    std::vector<std::size_t> order;
};

// The dominance values of a selection.
struct Value_tag;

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
    for (std::size_t k = 0; k < n; ++k) keys[k] = {selection_detail::score_rank(members[k].score), members[k].age, k};
    selection_detail::sort_keys(keys.data(), n);
    Thread_scratch<std::vector<std::size_t>, selection_detail::Order_scratch> order_scratch;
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
    const std::size_t n = members.size();
    if (n > target) {
        // Positions up to j still hold the sorted members and later ones only members sorted
        // after j, none of which can prune it; so only the positions before j count. Only finite
        // members prune, and only finite or +infinity members are pruned.
        Thread_scratch<selection_detail::Dominance_scratch, selection_detail::Dominance_scratch> scratch;
        std::vector<std::int64_t>& youngest = scratch.get().youngest;
        std::size_t finite = 0;
        while (finite < n && std::isfinite(members[finite].score)) ++finite;
        selection_detail::youngest_so_far(members, finite, youngest);
        for (std::size_t j = n; j-- > 0;) {
            if (members.size() <= target) break;
            const double sj = members[j].score;
            const std::int64_t aj = members[j].age;
            if (!(sj > -std::numeric_limits<double>::infinity())) continue;  // NaN or -infinity
            const std::size_t limit = std::min(j, finite);
            if (selection_detail::first_dominator(members, youngest, limit, aj, sj) == limit) continue;
            selection_detail::remove_by_exchange(members, j);
        }
    }
    sort_by_score(members);
    population.truncate(2 * target);
}

// The value of every member under the gap or the count scheme, from the members that dominate
// it: the gap scheme takes the largest score distance to a dominator; the count scheme adds, per
// dominator in position order, 1 plus a term below 0.001 that grows with the distance, so an
// infinite distance makes the value NaN. A NaN distance (a NaN score, or infinities of one sign)
// counts as +infinity. The members must be in score order (ties in score by age).
// fill_dominance_values writes the values into value; dominance_values returns them.
//
// The score order settles most of dominance in advance. Of two members at positions i < j:
//   - both finite: i dominates j when no older and not alike in age and score; j never dominates i;
//   - i finite, j not: i dominates j when no older; j dominates i only at -infinity and no older;
//   - neither finite: i dominates j when younger and no worse as numbers; j never dominates i.
// Every distance to a non-finite member is infinite, and between finite members it grows with
// the position of the dominated one, so the gap value is the distance to the first dominator.
template <class Members>
void fill_dominance_values(const Members& members, Selection_scheme scheme, std::vector<double>& value) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = members.size();
    Thread_scratch<selection_detail::Dominance_scratch, selection_detail::Dominance_scratch> scratch;
    selection_detail::Dominance_scratch& w = scratch.get();
    w.score.resize(n);
    w.age.resize(n);
    double* const score = w.score.data();
    std::int64_t* const age = w.age.data();
    for (std::size_t k = 0; k < n; ++k) {
        score[k] = members[k].score;
        age[k] = members[k].age;
    }
    std::size_t finite = 0;  // the finite members come first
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

    const bool by_gap = scheme == Selection_scheme::gap;
    value.assign(n, 0.0);
    if (by_gap) {
        selection_detail::youngest_so_far(members, finite, w.youngest);
        for (std::size_t x = 0; x < finite; ++x) {
            const double sx = score[x];
            const std::int64_t ax = age[x];
            const std::size_t i = selection_detail::first_dominator(members, w.youngest, x, ax, sx);
            double v = 0.0;
            if (i < x) v = std::fabs(score[i] - sx);
            // A dominator at -infinity comes after every finite member, at an infinite distance.
            if (any_minus_infinity && youngest_minus_infinity <= ax) v = infinity;
            value[x] = v;
        }
    } else {
        w.rank.resize(finite);
        selection_detail::age_ranks(age, finite, w.rank.data(), w.distinct);
        selection_detail::count_values(score, w.rank.data(), finite, value.data());
        for (std::size_t x = 0; x < finite; ++x)
            if (any_minus_infinity && youngest_minus_infinity <= age[x]) value[x] = nan;
    }
    for (std::size_t x = finite; x < n; ++x) {
        bool dominated = finite > 0 && youngest_finite <= age[x];
        for (std::size_t i = finite; i < x && !dominated; ++i) dominated = age[i] < age[x] && score[i] <= score[x];
        value[x] = !dominated ? 0.0 : by_gap ? infinity : nan;
    }
}
template <class Members>
std::vector<double> dominance_values(const Members& members, Selection_scheme scheme) {
    std::vector<double> value;
    fill_dominance_values(members, scheme, value);
    return value;
}

// Orders the members by value with an exchange sort: for each position, every later member with
// a smaller value (a finite one against a non-finite one) is exchanged into it. Non-finite values
// go last and count as equal; equal values are never exchanged. The sort runs on keys in which
// every non-finite value is +infinity, so one comparison decides, and each member moves once.
// With `settled` given, only the positions before it take their place in that order (a pass
// changes no position before its own); the other members follow in no particular order.
template <class Members>
void order_by_value(Members& members, const std::vector<double>& value,
                    std::size_t settled = std::numeric_limits<std::size_t>::max()) {
    const std::size_t n = members.size();
    Thread_scratch<selection_detail::Order_scratch, selection_detail::Order_scratch> scratch;
    selection_detail::Order_scratch& w = scratch.get();
    w.key.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        w.key[k] = std::isfinite(value[k]) ? value[k] : std::numeric_limits<double>::infinity();
    w.least.assign(w.key.begin(), w.key.end());
    std::sort(w.least.begin(), w.least.end());
    w.order.resize(n);
    std::iota(w.order.begin(), w.order.end(), std::size_t{0});
    selection_detail::exchange_sort(w.key.data(), w.least.data(), w.order.data(), n, settled);
    selection_detail::permute(members, w.order);
}

// The gap and count schemes: members ordered by their dominance value, the first target kept.
// The members arrive in score order.
template <class Population>
void select_by_dominance(Population& population, std::size_t target, Selection_scheme scheme) {
    auto& members = population.members;
    Thread_scratch<std::vector<double>, selection_detail::Value_tag> value;
    fill_dominance_values(members, scheme, value.get());
    order_by_value(members, value.get(), target);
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
