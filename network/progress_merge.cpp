#include "network/progress_merge.hpp"

#include <algorithm>
#include <cstdint>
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

template <class Front, class Item>
bool covered(const Front& front, const Item& item) {
    for (const Item& held : front.items)
        if (held.covers(item)) return true;
    return false;
}

}  // namespace

void merge_progress(evo::Search_progress& total, evo::Search_progress&& source, Thread_count threads) {
    total.evaluations = saturating_add(total.evaluations, source.evaluations);
    total.generations = std::max<std::int64_t>({total.generations, source.generations, 0});
    if (threads == Thread_count::counted)
        total.active_threads = saturating_add(total.active_threads, source.active_threads);
    for (auto& item : source.front.items) total.front.insert(std::move(item));
}

void copy_new_progress(const evo::Search_progress& total, const evo::Search_progress& source,
                       evo::Search_progress& out) {
    out.evaluations = source.evaluations;
    out.generations = source.generations;
    out.active_threads = source.active_threads;
    out.front.items.clear();
    for (const auto& item : source.front.items)
        if (!covered(total.front, item)) out.front.items.push_back(item);
}

}  // namespace net
