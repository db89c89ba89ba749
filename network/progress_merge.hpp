#pragma once
// Adding the progress of several sources (peers' last reports, then the local search's) into the
// progress of a whole search tree. Peers' figures come from outside, so nothing here trusts
// their range.

#include <cstddef>
#include <vector>

#include "search/session/search_progress.hpp"

namespace net {

// Whether a source's active threads count: not for a peer that is no longer connected or active.
enum class Thread_count { counted, ignored };

class Progress_merger {
public:
    // Adds source: evaluations and active threads summed, generations the larger, every front
    // item offered in the source's order exactly as math::Pareto_front::insert would (an item
    // equal to one already held is refused, so the earlier source keeps it), in logarithmic
    // rather than linear time per item. Negative counts are taken as 0; sums stop at the maximum.
    void add(evo::Search_progress&& source, Thread_count threads);

    // Copies into out the counters of source and, in order, the front items that the merged
    // front does not already cover: what add would keep of source, without copying what it would
    // refuse. For a source whose front holds no item that covers another, adding out gives what
    // adding source would.
    void copy_new(const evo::Search_progress& source, evo::Search_progress& out) const;

    // The merged progress; the merger is empty afterwards.
    evo::Search_progress take();

private:
    using Item = decltype(evo::Search_progress::front)::Item;
    // One front item's objectives and its index in the front's items. Sorted by error, the steps
    // of a two-objective front rise in error and fall in complexity.
    struct Step {
        double error;
        double complexity;
        std::size_t slot;
    };

    bool covered(const Item& item) const;
    void insert(Item&& item);
    std::vector<Step>::iterator step_of(double error);

    evo::Search_progress total_;
    std::vector<Step> steps_;
    std::vector<std::size_t> removed_;
};

}  // namespace net
