#pragma once
// Table-driven checks of the simplifier's rule families: one call on a tree, then the tree and
// the reported change compared with the expected ones.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/simplify/rule_family.hpp"

namespace math {
namespace test_trees {

// One call of a family: the tree before, the tree after and whether the call reports a change.
struct Rewrite_case {
    Expression before;
    Expression after;
    bool changed;
};

// Variables x, y, z, u, v, w as indices 0 to 5, for readable failure messages.
inline Context named_variables() {
    Context context;
    for (const char* name : {"x", "y", "z", "u", "v", "w"}) context.add_variable(name, context.variable_count);
    return context;
}

inline std::string text(const Expression& e, const Context& context) { return e.to_text(context, "%.17g"); }

inline void expect_rewrites(Rule_family family, const std::vector<Rewrite_case>& cases, const Data_set& data,
                            const Context& context) {
    for (const Rewrite_case& c : cases) {
        Expression tree = c.before;
        const bool changed = family(tree, data, context);
        EXPECT_EQ(changed, c.changed) << text(c.before, context);
        EXPECT_EQ(tree, c.after) << text(c.before, context) << " became " << text(tree, context)
                                 << ", expected " << text(c.after, context);
    }
}

}  // namespace test_trees
}  // namespace math
