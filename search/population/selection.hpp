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
#include <utility>
#include <vector>

#include "search/population/genome_identity.hpp"
#include "search/population/individual_order.hpp"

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

// The exchange sort's test: a before b when smaller, or finite against non-finite.
inline bool value_before(double a, double b) noexcept { return a < b || (std::isfinite(a) && !std::isfinite(b)); }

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

}  // namespace selection_detail

// Stable score order, then at most one duplicate removed above the target: the first pair from
// the back, both of equal score and equal genome, loses its older member.
template <class Population>
void remove_one_duplicate(Population& population, std::size_t target) {
    using Genome = decltype(population.members.front().genome);
    auto& members = population.members;
    sort_individuals(members, By_score{}, Sort_kind::stable);
    for (std::size_t i = members.size(); i-- > target + 1;) {
        if (!scores_equal(members[i].score, members[i - 1].score)) continue;
        if (!Genome_identity<std::decay_t<Genome>>::equal(members[i].genome, members[i - 1].genome)) continue;
        // Position i takes the older of the two (the later one at equal ages) before it goes.
        if (members[i].age < members[i - 1].age) std::swap(members[i], members[i - 1]);
        selection_detail::remove_by_exchange(members, i);
        return;
    }
}

// Pruning: from the back, a member goes when another prunes it, until the target is reached;
// the rest are left in score order, at most twice the target.
template <class Population>
void select_by_pruning(Population& population, std::size_t target) {
    auto& members = population.members;
    sort_individuals(members, By_score{}, Sort_kind::unstable);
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
    sort_individuals(members, By_score{}, Sort_kind::stable);
    population.truncate(2 * target);
}

// The value of every member of a score-ordered sequence under the gap or the count scheme, from
// the members that dominate it. Gap: the largest score distance to a dominator. Count: per
// dominator 1 plus a term below 0.001 that grows with the distance; an infinite distance makes
// it NaN. A NaN distance (a NaN score, or infinities of one sign) counts as +infinity.
template <class Members>
std::vector<double> dominance_values(const Members& members, Selection_scheme scheme) {
    const std::size_t n = members.size();
    std::vector<double> value(n, 0.0);
    const bool by_gap = scheme == Selection_scheme::gap;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            // Two members never dominate each other, so one test suffices when the first holds.
            const bool j_over_i = dominates(members[j], members[i]);
            if (!j_over_i && !dominates(members[i], members[j])) continue;
            double d = members[i].score - members[j].score;
            if (std::isnan(d)) d = std::numeric_limits<double>::infinity();
            const double gap = std::fabs(d);
            double& v = j_over_i ? value[i] : value[j];
            if (by_gap) v = v > gap ? v : gap;
            else v = (1.0 + 0.001 * gap / (gap + 1.0)) + v;
        }
    }
    return value;
}

// Orders the members by value with an exchange sort (non-finite values last and alike, equal
// values never exchanged). The sort runs on the values alone and moves each member once.
template <class Members>
void order_by_value(Members& members, std::vector<double> value) {
    const std::size_t n = members.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (selection_detail::value_before(value[j], value[i])) {
                std::swap(value[i], value[j]);
                std::swap(order[i], order[j]);
            }
    selection_detail::permute(members, order);
}

// The gap and count schemes: members ordered by their dominance value, the first target kept.
template <class Population>
void select_by_dominance(Population& population, std::size_t target, Selection_scheme scheme) {
    auto& members = population.members;
    sort_individuals(members, By_score{}, Sort_kind::unstable);
    order_by_value(members, dominance_values(members, scheme));
    population.truncate(target);
}

// One selection: the duplicate pass, then the island's scheme. A negative target counts as 0.
template <class Population>
void select_members(Population& population, int island_index) {
    const std::size_t target = static_cast<std::size_t>(std::max(population.target, 0));
    remove_one_duplicate(population, target);
    const Selection_scheme scheme = selection_scheme(island_index);
    if (scheme == Selection_scheme::pruning) select_by_pruning(population, target);
    else select_by_dominance(population, target, scheme);
}

}  // namespace evo
