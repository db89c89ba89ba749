#include "server/lib/legacy/legacy_frontier.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace net {

namespace {

// Ranks a NaN after every number; false for two NaNs.
bool less_nan_last(float a, float b) noexcept {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

bool equal_or_both_nan(float a, float b) noexcept { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

bool frontier_before(const quorix::solution_info& a, const quorix::solution_info& b) noexcept {
    // A higher score ranks first: negating keeps NaN as NaN, so it still goes last.
    if (less_nan_last(-a.score_, -b.score_)) return true;
    if (!equal_or_both_nan(a.score_, b.score_)) return false;
    return less_nan_last(a.complexity_, b.complexity_);
}

std::vector<quorix::solution_info> build_frontier(std::vector<quorix::solution_info> offered) {
    // Inserting one record at a time, refusing it when a held one is at least as good in both and
    // removing what it is at least as good as, keeps exactly the records that no other offered
    // record beats in one value while matching the other, each the first of its equals. A sweep
    // by increasing complexity finds the same set in n log n instead of n squared.
    const std::size_t n = offered.size();
    std::vector<char> kept(n, 0);
    std::vector<std::size_t> comparable;
    comparable.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(offered[i].fitness_) || std::isnan(offered[i].complexity_))
            kept[i] = 1;
        else
            comparable.push_back(i);
    }
    std::sort(comparable.begin(), comparable.end(), [&](std::size_t i, std::size_t j) {
        const quorix::solution_info& a = offered[i];
        const quorix::solution_info& b = offered[j];
        if (a.complexity_ != b.complexity_) return a.complexity_ < b.complexity_;
        if (a.fitness_ != b.fitness_) return a.fitness_ > b.fitness_;
        return i < j;
    });
    // Every record before one in this order is as simple or simpler; it survives only when it is
    // fitter than all of them.
    bool any = false;
    float best_fitness = 0.0f;
    for (const std::size_t i : comparable) {
        const float fitness = offered[i].fitness_;
        if (any && !(fitness > best_fitness)) continue;
        kept[i] = 1;
        best_fitness = fitness;
        any = true;
    }

    std::vector<quorix::solution_info> frontier;
    frontier.reserve(static_cast<std::size_t>(std::count(kept.begin(), kept.end(), 1)));
    for (std::size_t i = 0; i < n; ++i)
        if (kept[i]) frontier.push_back(std::move(offered[i]));
    std::stable_sort(frontier.begin(), frontier.end(), frontier_before);
    return frontier;
}

}  // namespace net
