// Solutions handed to a search from outside: one front item for the progress report and four
// copies per island as immigrants, or nothing at all for a text that does not read.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "search/core_count.hpp"
#include "search/linear_fitting/fitting_data.hpp"
#include "search/session/search_session.hpp"

namespace {

using namespace fitting_test;

class SessionImmigration : public ::testing::Test {
protected:
    void SetUp() override {
        evo::cores_override = 8;
        session.set_data(fitting_settings(1, 20, [](int r, int c) { return c == 0 ? r : 2.0 * r + 3.0; }));
    }
    void TearDown() override { evo::cores_override = 0; }
    evo::Search_session session;
};

TEST_F(SessionImmigration, OneFrontItemAndFourCopiesPerIsland) {
    ASSERT_TRUE(session.immigrate_text("f = x0*2 + 3", 41));

    const auto items = session.front_queue.snapshot();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(std::isinf(items[0].individual.score));
    EXPECT_EQ(items[0].individual.age, 41);
    EXPECT_EQ(items[0].objectives[0], 0.0);  // scored on the whole data: the exact model
    EXPECT_GT(items[0].objectives[1], 0.0);
    EXPECT_EQ(items[0].individual.genome.to_text(*session.settings), "f = x0*2 + 3");

    const auto migrants = session.migration_queue.snapshot();
    ASSERT_EQ(migrants.size(), 32u);
    for (const auto& migrant : migrants) {
        EXPECT_TRUE(std::isinf(migrant.score) && migrant.score > 0);
        EXPECT_EQ(migrant.age, 41);
        EXPECT_TRUE(migrant.genome.equals(items[0].individual.genome));
    }
}

TEST_F(SessionImmigration, TextThatDoesNotReadChangesNothing) {
    EXPECT_FALSE(session.immigrate_text("f = x0 +", 3));
    EXPECT_FALSE(session.immigrate_text("", 3));
    EXPECT_EQ(session.front_queue.size(), 0);
    EXPECT_EQ(session.migration_queue.size(), 0);

    evo::Search_session bare;
    EXPECT_FALSE(bare.immigrate_text("f = x0", 3));
}

}  // namespace
