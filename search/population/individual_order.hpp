#pragma once
// The two orders in which populations sort their individuals, by score, with every non-finite
// score after the finite ones, and by age; the score comparisons and the dominance in (age,
// score) that selection and variation share. All read only score and age, so they serve
// individuals over solutions and over predictors alike.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace evo {

// Finite scores ascending, ties by age; then every non-finite score (NaN and both infinities
// alike) by age. A strict weak ordering even with NaN scores.
template <class Individual>
bool score_order(const Individual& a, const Individual& b) noexcept {
    const bool fa = std::isfinite(a.score);
    const bool fb = std::isfinite(b.score);
    if (fa && fb) return a.score < b.score || (a.score == b.score && a.age < b.age);
    if (!fa && !fb) return a.age < b.age;
    return fa;
}

// The comparisons below combine their terms with & and | rather than && and ||: selection runs
// them on every pair of members, and unpredictable branches would cost more than the terms.

// Whether two scores are equal: as numbers, or both non-finite (NaN and both infinities alike).
inline bool scores_equal(double x, double y) noexcept {
    return (x == y) | (!std::isfinite(x) & !std::isfinite(y));
}

// Whether score x is no worse than score y: x <= y as numbers, or x finite and y not.
inline bool score_no_worse(double x, double y) noexcept { return (x <= y) | (std::isfinite(x) & !std::isfinite(y)); }

// Whether a member of score and age (sa, aa) dominates one of (sb, ab): no older, no worse, and
// not alike in both.
inline bool dominates(double sa, std::int64_t aa, double sb, std::int64_t ab) noexcept {
    return (aa <= ab) & score_no_worse(sa, sb) & !((aa == ab) & scores_equal(sa, sb));
}
template <class Individual>
bool dominates(const Individual& a, const Individual& b) noexcept {
    return dominates(a.score, a.age, b.score, b.age);
}

// Younger first; the score plays no part.
template <class Individual>
bool age_order(const Individual& a, const Individual& b) noexcept {
    return a.age < b.age;
}

// The two orders as function objects, for the standard sorts.
struct By_score {
    template <class Individual>
    bool operator()(const Individual& a, const Individual& b) const noexcept { return score_order(a, b); }
};
struct By_age {
    template <class Individual>
    bool operator()(const Individual& a, const Individual& b) const noexcept { return age_order(a, b); }
};

// Whether individuals that compare equal keep their previous relative order.
enum class Sort_kind { unstable, stable };

// Sorts a sequence of individuals by an order; individuals are moved, never copied.
template <class Sequence, class Order>
void sort_individuals(Sequence& individuals, Order order, Sort_kind kind) {
    if (kind == Sort_kind::stable) std::stable_sort(individuals.begin(), individuals.end(), order);
    else std::sort(individuals.begin(), individuals.end(), order);
}

}  // namespace evo
