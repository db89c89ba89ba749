// Merging progress: the merged front is item for item, in order, the front that inserting every
// source's items one by one gives, ties, NaN and infinities included; counts from outside are
// clamped and saturate.

#include "network/progress_merge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "math/model/rand48.hpp"

namespace {

using Item = decltype(evo::Search_progress::front)::Item;
using Front = decltype(evo::Search_progress::front);

// Builds a front item with an empty genome and a score of 0.0. The age is what tells items apart
// later, since every item in a trial gets its own age.
Item item(double error, double complexity, std::int64_t age) {
    return Item(evo::Individual<evo::Solution>({}, 0.0, age), error, complexity);
}

// Objectives drawn from a few values, so that ties, NaN and infinities are frequent.
double draw(math::Rand48& g) {
    // Eleven values with both signed zeros, so the modulo in the next line lands on a tie or a
    // special value in most draws.
    static const double values[] = {std::nan(""), -INFINITY, INFINITY, -0.0, 0.0, 1, 2, 3, 4, 5, 6};
    return values[g.next() % (sizeof values / sizeof values[0])];
}

// Compares item by item: equal ages, and each objective either NaN on both sides or equal with the
// same sign bit, so 0.0 and -0.0 count as different where == alone would match them. A failed size
// ASSERT leaves only this helper, which is why the caller checks HasFailure.
void expect_same(const Front& merged, const Front& reference, int trial) {
    ASSERT_EQ(merged.items.size(), reference.items.size()) << "trial " << trial;
    for (std::size_t i = 0; i < merged.items.size(); ++i) {
        EXPECT_EQ(merged.items[i].individual.age, reference.items[i].individual.age) << "trial " << trial;
        for (int k = 0; k < 2; ++k) {
            const double a = merged.items[i].objectives[k], b = reference.items[i].objectives[k];
            EXPECT_TRUE((std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b)));
        }
    }
}

TEST(ProgressMerge, FrontIsWhatInsertingEveryItemGives) {
    math::Rand48 g(17);
    for (int trial = 0; trial < 3000; ++trial) {
        net::Progress_merger merger;
        Front reference;
        std::int64_t age = 0;
        // Between one and four sources per trial, each with 0 to 39 items; age keeps rising across
        // sources, so no two items of a trial share an age.
        const int sources = 1 + static_cast<int>(g.next() % 4);
        for (int s = 0; s < sources; ++s) {
            // Half the sources are fronts, which go through copy_new as a peer's do; the others are
            // any list of items, the duplicates and covered ones included.
            const bool as_front = g.next() % 2 == 0;
            evo::Search_progress source;
            const int count = static_cast<int>(g.next() % 40);
            for (int i = 0; i < count; ++i) {
                Item it = item(draw(g), draw(g), age++);
                if (as_front) source.front.insert(std::move(it));
                else source.front.items.push_back(std::move(it));
            }
            // The reference takes the items in the order the source holds them, which for a front
            // source is its order after its own inserts.
            for (const Item& it : source.front.items) reference.insert(it);
            if (as_front) {
                evo::Search_progress copied;
                merger.copy_new(source, copied);
                merger.add(std::move(copied), net::Thread_count::counted);
            } else {
                merger.add(std::move(source), net::Thread_count::counted);
            }
        }
        expect_same(merger.take().front, reference, trial);
        // Stops at the first failing trial so that one fault does not report 3000 times.
        if (HasFailure()) return;
    }
}

// Evaluations are summed and generations take the maximum, with negatives read as 0. Threads are
// summed only from sources marked counted. Row 2: only the middle 3 counts. Row 3: max64 + 5 + 1
// saturates at max64, generations all negative give 0, and max32 + 1 + 0 stops at max32. Row 4: 0
// + 0 + 3 = 3 evaluations.
TEST(ProgressMerge, CountsAreSummedClampedAndSaturated) {
    const std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
    const int max32 = std::numeric_limits<int>::max();
    const struct {
        std::int64_t evaluations[3];
        std::int64_t generations[3];
        int threads[3];
        net::Thread_count counted[3];
        std::int64_t evaluations_sum, generations_max;
        int threads_sum;
    } cases[] = {
        {{100, 200, 50}, {5, 9, 7}, {2, 3, 4}, {net::Thread_count::counted, net::Thread_count::counted, net::Thread_count::counted}, 350, 9, 9},
        {{100, 200, 50}, {5, 9, 7}, {2, 3, 4}, {net::Thread_count::ignored, net::Thread_count::counted, net::Thread_count::ignored}, 350, 9, 3},
        {{max64, 5, 1}, {-1, -9, -2}, {max32, 1, -4}, {net::Thread_count::counted, net::Thread_count::counted, net::Thread_count::counted}, max64, 0, max32},
        {{-5, -7, 3}, {max64, 1, 0}, {-1, -1, 2}, {net::Thread_count::counted, net::Thread_count::counted, net::Thread_count::counted}, 3, max64, 2},
    };
    for (const auto& c : cases) {
        net::Progress_merger merger;
        for (int s = 0; s < 3; ++s) {
            evo::Search_progress p;
            p.evaluations = c.evaluations[s];
            p.generations = c.generations[s];
            p.active_threads = c.threads[s];
            merger.add(std::move(p), c.counted[s]);
        }
        const evo::Search_progress total = merger.take();
        EXPECT_EQ(total.evaluations, c.evaluations_sum);
        EXPECT_EQ(total.generations, c.generations_max);
        EXPECT_EQ(total.active_threads, c.threads_sum);
    }
    // A merger that was given nothing yields zeros and an empty front.
    const evo::Search_progress none = net::Progress_merger().take();
    EXPECT_EQ(none.evaluations, 0);
    EXPECT_EQ(none.generations, 0);
    EXPECT_EQ(none.active_threads, 0);
    EXPECT_TRUE(none.front.items.empty());
}

}  // namespace
