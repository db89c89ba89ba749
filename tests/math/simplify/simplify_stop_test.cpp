// The simplifier under a worker's stop request: unset, it simplifies as without one; set, it gives
// up before rewriting anything a caller keeps.

#include <gtest/gtest.h>

#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/stop_request.hpp"
#include "math/simplify/passes.hpp"
#include "math/simplify/rewrite_cases.hpp"
#include "math/tree_builders.hpp"

using namespace math;
using namespace math::test_trees;

namespace {

// An empty data set, since nothing in the untidy tree needs series values.
const Data_set data;
const Context context = named_variables();

// x0 * (x1 + x1) - x0 * x1 + 0: something for every pass to do.
Expression untidy() {
    return node(op::ADD, {node(op::SUBTRACT, {node(op::MULTIPLY, {x(0), node(op::ADD, {x(1), x(1)})}),
                                              node(op::MULTIPLY, {x(0), x(1)})}),
                          c(0.0)});
}

// Both expansion modes are checked, because each one takes its own path through the passes.
TEST(SimplifierStop, AnUnsetRequestChangesNothingASetOneAbandonsTheWork) {
    for (const Expansion expansion : {Expansion::off, Expansion::on}) {
        Expression plain = untidy(), watched = untidy();
        Stop_request stop{false};
        // Both the return value and the resulting tree must match a call made without a stop
        // request.
        EXPECT_EQ(expression_simplify(watched, data, context, expansion, &stop),
                  expression_simplify(plain, data, context, expansion));
        EXPECT_EQ(watched, plain);

        stop = true;
        Expression abandoned = untidy();
        // Once the request is set, the call ends by throwing Work_abandoned instead of returning a
        // tree.
        EXPECT_THROW(expression_simplify(abandoned, data, context, expansion, &stop), Work_abandoned);

        Bytecode code;
        code.encode(untidy());
        Rand48 g(3);
        // The code is padded to 24 operations with a fixed seed, so the comparison below covers
        // more than the encoded tree.
        code.pad(24, g, context);
        const Bytecode before = code;
        EXPECT_THROW(simplify_register_code(code, data, context, expansion, &stop), Work_abandoned);
        // After an abandoned call, every operation and its arguments must be exactly as they were
        // before the call.
        ASSERT_EQ(code.size(), before.size());
        for (int k = 0; k < code.size(); ++k) {
            EXPECT_EQ(code.ops[static_cast<std::size_t>(k)].op, before.ops[static_cast<std::size_t>(k)].op);
            EXPECT_EQ(code.ops[static_cast<std::size_t>(k)].args, before.ops[static_cast<std::size_t>(k)].args);
        }
    }
}

}  // namespace
