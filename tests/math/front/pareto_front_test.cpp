/*
 * Tests insertion into a Pareto front over error and complexity. Each case first lays out a
 * starting front with front_of, then inserts one item and checks both whether it entered and the
 * order of the names read back by names. A second test covers a front with one objective.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/front/pareto_front.hpp"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A named individual, so that the resulting order can be read off.
struct Named {
    std::string name;
};
using Front = math::Pareto_front<Named, 2>;
using Item = Front::Item;

struct Entry {
    std::string name;
    double error;
    double complexity;
};

Front front_of(const std::vector<Entry>& entries) {
    Front f;
    // Items are appended directly rather than inserted, so each case's starting front is taken
    // exactly as written.
    for (const Entry& e : entries) f.items.emplace_back(Named{e.name}, e.error, e.complexity);
    return f;
}

std::vector<std::string> names(const Front& f) {
    std::vector<std::string> out;
    for (const Item& i : f.items) out.push_back(i.individual.name);
    return out;
}

}  // namespace

TEST(ParetoFront, InsertionRejectsCoveredItemsAndRemovesByExchangeWithTheLast) {
    struct Case {
        const char* what;
        std::vector<Entry> front;
        Entry added;
        bool enters;
        std::vector<std::string> after;
    };
    // The NaN cases expect NaN to rank worse than any number, even infinity. For the fourth case,
    // X (1.5, 4) covers B (2, 7) and D (3, 5), and the expected A, E, X shows that the last item
    // is swapped into each freed slot instead of the rest shifting down.
    const std::vector<Case> cases = {
        {"empty front", {}, {"X", 1, 1}, true, {"X"}},
        {"equal item is discarded", {{"A", 1, 2}}, {"X", 1, 2}, false, {"A"}},
        {"removes B and D, E takes D's place", {{"A", 1, 9}, {"B", 2, 7}, {"D", 3, 5}, {"E", 4, 3}}, {"X", 1.5, 4}, true,
         {"A", "E", "X"}},
        {"NaN error beside a number", {{"P", 5, 2}}, {"X", NaN, 1}, true, {"P", "X"}},
        {"NaN error covered", {{"P", 5, 2}}, {"X", NaN, 3}, false, {"P"}},
        {"infinity covers NaN", {{"P", NaN, 1}}, {"X", inf, 1}, true, {"X"}},
        {"all-NaN item into a non-empty front", {{"P", inf, inf}}, {"X", NaN, NaN}, false, {"P"}},
        {"all-NaN item into an empty front", {}, {"X", NaN, NaN}, true, {"X"}},
    };
    for (const Case& c : cases) {
        Front f = front_of(c.front);
        EXPECT_EQ(f.insert(Item(Named{c.added.name}, c.added.error, c.added.complexity)), c.enters) << c.what;
        EXPECT_EQ(names(f), c.after) << c.what;
    }
}

TEST(ParetoFront, SingleObjectiveItems) {
    math::Pareto_front<Named, 1> f;
    EXPECT_TRUE(f.insert({Named{"a"}, 3.0}));
    EXPECT_TRUE(f.insert({Named{"b"}, 2.0}));
    // An item equal to one already present is refused, as in the two-objective case.
    EXPECT_FALSE(f.insert({Named{"c"}, 2.0}));
    ASSERT_EQ(f.items.size(), 1u);
    EXPECT_EQ(f.items[0].individual.name, "b");
}
