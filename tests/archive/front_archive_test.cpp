/*
 * Checks the text archive of a two-objective Pareto front of individuals. It compares the exact
 * output for one item, two items and an empty front against the shared header plus expected
 * numbers, then reads the two-item text back and checks score, age, an objective and the genome's
 * used flags. The second test edits the stored objective list, and a reader that brings any stored
 * count to exactly two objectives must keep an infinite score intact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "archive/front_archive.hpp"
#include "archive_test_support.hpp"

using namespace archive_test;
using Front = math::Pareto_front<evo::Individual<evo::Solution>, 2>;
using Item = Front::Item;

namespace {

// An individual whose solution has one equation of one instruction: the constant 2.5.
evo::Individual<evo::Solution> constant_individual(double score, std::int64_t age) {
    // One equation with one constant instruction keeps the expected text short and fixed.
    evo::Solution s;
    s.equations.emplace_back();
    s.equations[0].code.ops.push_back(math::RegisterOp(math::Op::constant(2.5)));
    return evo::Individual<evo::Solution>(std::move(s), score, age);
}

}  // namespace

TEST(FrontArchive, WorkedExampleItems) {
    // The front of the progress example, after the record's own class information and counters.
    Front front;
    front.items.push_back(Item(constant_individual(0.25, 3), 0.25, 1.0));
    const std::string one =
        " 0 0 0 0 1 0 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0 1 0 0 0 0 0 0 2.5 0 0 0 0 0 0 0.25 3 2 0 0.25 1";
    EXPECT_EQ(write(front), header + one);
    // A second item carries no class information at any level.
    front.items.push_back(Item(constant_individual(-1.5, 9), 2.0, 3.0));
    // one.substr(10) drops the leading " 0 0 0 0 1", so the item count becomes 2 and the first
    // item's text follows unchanged; the second item then starts with the short prefix that
    // carries no class information.
    EXPECT_EQ(write(front), header + " 0 0 0 0 2" + one.substr(10) + " 1 0 1 0 0 2.5 0 0 0 0 0 0 -1.5 9 2 0 2 3");

    Front back;
    read(write(front), back);
    ASSERT_EQ(back.items.size(), 2u);
    EXPECT_EQ(back.items[1].individual.score, -1.5);
    EXPECT_EQ(back.items[1].individual.age, 9);
    EXPECT_EQ(back.items[1].objectives[1], 3.0);
    // The reader rebuilds used with one entry per instruction, so the single constant gives {1}.
    EXPECT_EQ(back.items[0].individual.genome.equations[0].used, std::vector<char>{1});
    // An empty front: its class information, its item vector's, count 0 and item version 0.
    EXPECT_EQ(write(Front()), header + " 0 0 0 0 0 0");
}

TEST(FrontArchive, ObjectivesBroughtToTwoAndNonFiniteScores) {
    Front front;
    front.items.push_back(Item(constant_individual(std::numeric_limits<double>::infinity(), 0), 0.5, 7.0));
    const std::string text = write(front);
    // The infinite score is written as inf, followed by age 0 and the objectives as count 2, item
    // version 0, 0.5 and 7.
    ASSERT_NE(text.find(" inf 0 2 0 0.5 7"), std::string::npos) << text;
    struct Case {
        const char* objectives;
        double first, second;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{" 1 0 0.5", 0.5, nan}, {" 3 0 0.5 7 9", 0.5, 7.0}, {" 0 0", nan, nan}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objectives);
        std::string t = text;
        // The 10 replaced characters are exactly " 2 0 0.5 7". A count of 1 leaves the second
        // objective NaN, a count of 3 keeps 0.5 and 7 and drops the 9, and a count of 0 leaves
        // both NaN.
        t.replace(t.find(" 2 0 0.5 7"), 10, c.objectives);
        Front back;
        read(t, back);
        ASSERT_EQ(back.items.size(), 1u);
        EXPECT_TRUE(std::isinf(back.items[0].individual.score));
        const auto& o = back.items[0].objectives;
        // NaN never compares equal, so an expected NaN is checked with isnan instead of ==.
        EXPECT_TRUE(std::isnan(c.first) ? std::isnan(o[0]) : o[0] == c.first);
        EXPECT_TRUE(std::isnan(c.second) ? std::isnan(o[1]) : o[1] == c.second);
    }
}
