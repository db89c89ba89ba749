// Per-thread working objects: one object per thread and use, lent again after its lender is
// gone, a distinct one to a nested lender, and never the same one on two threads.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "search/thread_scratch.hpp"

namespace {

struct Use_a;
struct Use_b;
using Scratch_a = evo::Thread_scratch<std::vector<int>, Use_a>;

TEST(ThreadScratch, LentAgainAfterUseAndFreshToANestedOrOtherLender) {
    std::vector<int>* first = nullptr;
    {
        Scratch_a outer;
        first = &outer.get();
        outer.get().assign(100, 7);
        {
            Scratch_a nested;
            EXPECT_NE(&nested.get(), first);
            EXPECT_TRUE(nested.get().empty());
            evo::Thread_scratch<std::vector<int>, Use_b> other_use;
            EXPECT_NE(&other_use.get(), first);
        }
    }
    Scratch_a again;
    EXPECT_EQ(&again.get(), first);
    // The object comes as it was left, storage included.
    EXPECT_EQ(again.get().size(), 100u);
    EXPECT_GE(again.get().capacity(), 100u);

    std::thread([first] {
        Scratch_a there;
        EXPECT_NE(&there.get(), first);
        EXPECT_TRUE(there.get().empty());
    }).join();
}

}  // namespace
