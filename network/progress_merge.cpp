#include "network/progress_merge.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

namespace net {

namespace {

template <class Int>
Int saturating_add(Int a, Int b) {
    a = std::max<Int>(a, 0);
    b = std::max<Int>(b, 0);
    return a > std::numeric_limits<Int>::max() - b ? std::numeric_limits<Int>::max() : a + b;
}

// The front's order of one objective: every number by value, NaN after all of them, two NaNs
// alike; strictly better is "not no worse the other way".
bool no_worse(double x, double y) { return decltype(evo::Search_progress::front)::Item::no_worse(x, y); }
bool better(double x, double y) { return !no_worse(y, x); }

}  // namespace

void Progress_merger::add(evo::Search_progress&& source, Thread_count threads) {
    total_.evaluations = saturating_add(total_.evaluations, source.evaluations);
    total_.generations = std::max<std::int64_t>({total_.generations, source.generations, 0});
    if (threads == Thread_count::counted)
        total_.active_threads = saturating_add(total_.active_threads, source.active_threads);
    for (Item& item : source.front.items)
        if (!covered(item)) insert(std::move(item));
}

void Progress_merger::copy_new(const evo::Search_progress& source, evo::Search_progress& out) const {
    out.evaluations = source.evaluations;
    out.generations = source.generations;
    out.active_threads = source.active_threads;
    out.front.items.clear();
    for (const Item& item : source.front.items)
        if (!covered(item)) out.front.items.push_back(item);
}

evo::Search_progress Progress_merger::take() {
    steps_.clear();
    evo::Search_progress result = std::move(total_);
    total_ = evo::Search_progress();
    return result;
}

bool Progress_merger::covered(const Item& item) const {
    const double e = item.objectives[0];
    // The last step whose error is no worse than the item's has the least complexity of those.
    auto after = std::upper_bound(steps_.begin(), steps_.end(), e,
                                  [](double value, const Step& s) { return better(value, s.error); });
    return after != steps_.begin() && no_worse(std::prev(after)->complexity, item.objectives[1]);
}

std::vector<Progress_merger::Step>::iterator Progress_merger::step_of(double error) {
    return std::lower_bound(steps_.begin(), steps_.end(), error,
                            [](const Step& s, double value) { return better(s.error, value); });
}

void Progress_merger::insert(Item&& item) {
    const double e = item.objectives[0];
    const double c = item.objectives[1];
    // The steps the item covers: from the first whose error is no better than its own, as long
    // as their complexity is no better either.
    const auto first = step_of(e);
    auto last = first;
    while (last != steps_.end() && no_worse(c, last->complexity)) ++last;

    // Removed as the front removes them: from the highest index down, each exchanged with the
    // item then last, whose step follows it to its new index.
    removed_.clear();
    for (auto s = first; s != last; ++s) removed_.push_back(s->slot);
    std::sort(removed_.begin(), removed_.end(), std::greater<std::size_t>());
    auto& items = total_.front.items;
    for (const std::size_t k : removed_) {
        const std::size_t back = items.size() - 1;
        if (k != back) {
            std::swap(items[k], items[back]);
            step_of(items[k].objectives[0])->slot = k;
        }
        items.pop_back();
    }
    const auto at = steps_.erase(first, last);
    steps_.insert(at, Step{e, c, items.size()});
    items.push_back(std::move(item));
}

}  // namespace net
