#pragma once
// Two-objective (or N-objective) fronts of scored individuals: a front never holds an item that
// another of its items is no worse than in every objective.

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace math {

// One member of a front: an individual and its objectives, all minimised.
template <class Individual, std::size_t N>
class Pareto_item {
public:
    Individual individual;              // owned by value
    std::array<double, N> objectives{};  // error and complexity for solutions; all minimised

    Pareto_item() = default;
    // Takes the individual over and stores one value per objective.
    template <class... Objectives>
    Pareto_item(Individual taken, Objectives... values)
        : individual(std::move(taken)), objectives{{static_cast<double>(values)...}} {
        static_assert(sizeof...(Objectives) == N, "one value per objective");
    }

    // Whether x is no worse than y in one objective: NaN is worse than every number, two NaNs
    // are equal, and the infinities are ordinary numbers.
    static bool no_worse(double x, double y) noexcept { return std::isnan(y) || (!std::isnan(x) && x <= y); }

    // Whether this item is no worse than the other in every objective (true for equal items).
    bool covers(const Pareto_item& other) const noexcept {
        for (std::size_t k = 0; k < N; ++k)
            if (!no_worse(objectives[k], other.objectives[k])) return false;
        return true;
    }
};

template <class Individual, std::size_t N>
class Pareto_front {
public:
    using Item = Pareto_item<Individual, N>;

    // The items, in insertion order apart from the exchanges of removal; owners read, age and
    // clear them directly.
    std::vector<Item> items;

    // Adds the item unless an item of the front covers it, first removing every item it
    // covers; true when it entered. The item is consumed either way.
    bool insert(Item item) {
        for (const Item& held : items)
            if (held.covers(item)) return false;
        // From the back, so each old item is tested once and a removed one takes the item then
        // last; the others keep their relative order.
        for (std::size_t k = items.size(); k-- > 0;) {
            if (!item.covers(items[k])) continue;
            if (k + 1 != items.size()) std::swap(items[k], items.back());
            items.pop_back();
        }
        items.push_back(std::move(item));
        return true;
    }
};

}  // namespace math
