#pragma once
// Adding one source's progress (a peer's last report or the local search's) into the progress of
// a whole search tree. Peers' figures come from outside, so nothing here trusts their range.

#include "search/session/search_progress.hpp"

namespace net {

// Whether a source's active threads count: not for a peer that is no longer connected or active.
enum class Thread_count { counted, ignored };

// Adds source into total: evaluations and active threads summed, generations the larger, every
// front item offered in the source's order (an item equal to one already held is refused, so the
// earlier source keeps it). Negative counts are taken as 0 and sums stop at the type's maximum.
void merge_progress(evo::Search_progress& total, evo::Search_progress&& source, Thread_count threads);

// Copies into out the counters of source and the items of its front that total does not already
// cover, in order: what merging source would add, without copying what it would refuse. For a
// source whose front is a front (no item covers another), merging out gives what merging source
// would.
void copy_new_progress(const evo::Search_progress& total, const evo::Search_progress& source,
                       evo::Search_progress& out);

}  // namespace net
