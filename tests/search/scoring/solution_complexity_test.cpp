/*
 * Tests how a Solution is sized and penalised: has_invalid_nesting on small trees and on random
 * register codes, the doubling of complexity for invalid nesting, which equations count given the
 * target's calls, and node_count and subtree_size under deep sharing. settings_for and eq_target
 * build the settings and the x2 = model target, and solution_of builds solutions.
 * invalid_nesting_by_pairs is a slow reference that the random test compares with
 * has_invalid_nesting, alongside subtree_size against decoded_size.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "math/model/nesting.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/tree_builders.hpp"
#include "search/settings.hpp"

using namespace evo;
using namespace math::test_trees;
namespace op = math::op;
using math::Expression;

namespace {

// Settings with n equation contexts (weights 1 for every operator) and the given target.
Settings settings_for(int equations, Expression target) {
    // Variables x0, x1 and x2; the equation contexts are copies of the main context taken after
    // equation_count is set.
    Settings s;
    for (int v = 0; v < 3; ++v) s.context.add_variable("x" + std::to_string(v), v);
    s.context.equation_count = equations;
    s.context.equation_contexts.assign(static_cast<std::size_t>(equations), s.context);
    s.target = std::move(target);
    return s;
}

Solution solution_of(const std::vector<Expression>& trees) {
    Solution s;
    for (const Expression& t : trees) s.equations.push_back(equation(t));
    return s;
}

// Target with x2 on the left and the model on the right.
Expression eq_target(Expression model) { return node(op::EQUATION_EQUAL, {x(2), std::move(model)}); }

// The nesting test as first written: depends_on asked for every pair of instructions.
bool invalid_nesting_by_pairs(const Solution_equation& e) {
    const auto& ops = e.code.ops;
    // Instruction 0 is never a parent; parents with ids 0 to 6, unused ones and zero-arity ones
    // are skipped.
    for (int i = 1; i < e.code.size(); ++i) {
        const int p = ops[static_cast<std::size_t>(i)].op.id;
        if ((p >= 0 && p <= 6) || !e.used[static_cast<std::size_t>(i)] || op::arity(p) == 0) continue;
        // Each argument slot k of the parent is checked separately.
        for (int k = 0; k < op::arity(p); ++k) {
            const int a = ops[static_cast<std::size_t>(i)].args[static_cast<std::size_t>(k)];
            const int ca = ops[static_cast<std::size_t>(a)].op.id;
            for (int j = 0; j < i; ++j) {
                // The direct argument is checked with the direct flag true.
                if (j == a) {
                    if (!math::is_allowed_nesting(p, k, ops[static_cast<std::size_t>(j)].op.id, true)) return true;
                    continue;
                }
                // Any other earlier instruction that depends_on finds under one of a's arguments
                // is checked with the flag false.
                bool below = false;
                for (int l = 0; l < op::arity(ca); ++l)
                    below = below || e.depends_on(j, ops[static_cast<std::size_t>(a)].args[static_cast<std::size_t>(l)]);
                if (below && !math::is_allowed_nesting(p, k, ops[static_cast<std::size_t>(j)].op.id, false)) return true;
            }
        }
    }
    return false;
}

}  // namespace

TEST(SolutionComplexity, NestingRulesDoubleTheCount) {
    struct Case {
        const char* what;
        Expression tree;
        bool invalid;
    };
    // Each case gives the tree and whether its nesting is invalid.
    const std::vector<Case> cases = {
        {"sin(x/y)", node(op::SIN, {div(x(0), x(1))}), true},
        {"sin(x*y)", node(op::SIN, {mul(x(0), x(1))}), false},
        {"if(x > 0, a, b)", node(op::IF, {node(op::GREATER, {x(0), c(0)}), x(1), x(2)}), false},
        {"if(2, a, b)", node(op::IF, {c(2), x(1), x(2)}), true},
        {"mod(x, 3)", node(op::MOD, {x(0), c(3)}), false},
        {"mod(x, y)", node(op::MOD, {x(0), x(1)}), true},
        {"-(-x)", neg(neg(x(0))), true},
        {"-(x + (-y))", neg(add(x(0), neg(x(1)))), false},
        {"exp(exp(x))", node(op::EXP, {node(op::EXP, {x(0)})}), true},
        {"log(x ^ 2)", node(op::LOG, {pow(x(0), c(2))}), true},
        {"mean(x) as an argument", add(x(0), node(op::MEAN, {x(1)})), true},
    };
    for (const Case& k : cases) {
        const Solution s = solution_of({k.tree});
        const Settings settings = settings_for(1, eq_target(call(0, {x(0), x(1), x(2)})));
        const double c = static_cast<double>(k.tree.node_count());
        EXPECT_EQ(s.equations[0].has_invalid_nesting(), k.invalid) << k.what;
        // Valid trees score their node count, invalid ones (count + 1) * 2; e.g. sin(x/y) has 4
        // nodes and scores 10.
        EXPECT_EQ(s.complexity(settings), k.invalid ? (c + 1.0) * 2.0 : c) << k.what;
    }

    // An instruction whose used flag is clear is never a parent.
    Solution_equation unused = equation(node(op::SIN, {div(x(0), x(1))}));
    // The appended leaf becomes the last instruction; after update_used the sin(x/y) instructions
    // are unused and so are not checked.
    unused.code.ops.push_back(math::RegisterOp(math::Op::var(0)));
    unused.update_used();
    EXPECT_FALSE(unused.has_invalid_nesting());
}

TEST(SolutionComplexity, EquationsCountWhenTheTargetUsesThem) {
    // Equation 0 reads only its variable 1.
    const Expression reads_second = add(x(1), c(1));
    const Expression other = mul(x(0), x(0));
    struct Case {
        const char* what;
        Expression target;
        double expected;  // complexities: equation 0 is 3, equation 1 is 3
    };
    // Equation 1 counts only where it reaches a read position, such as position 1 of equation 0 or
    // the target directly; e.g. 3 + 3 = 6 in the second case.
    const std::vector<Case> cases = {
        {"call of 0, equation 1 nowhere", call(0, {x(0), x(1)}), 3},
        {"call of 0 passes equation 1 where it is read", call(0, {x(0), call(1, {x(0)})}), 6},
        {"call of 0 passes equation 1 where it is not read", call(0, {call(1, {x(0)}), x(1)}), 3},
        {"y = f1(x) reading nothing of equation 0", eq_target(call(1, {x(0)})), 3},
        {"y = f1(f0(x)), equation 1 reads variable 0", eq_target(call(1, {call(0, {x(0), x(1)})})), 6},
        {"target without children", c(1), 0},
        {"call of an equation the solution lacks", eq_target(call(5, {x(0)})), 0},
        {"negative call index", eq_target(call(-1, {x(0)})), 0},
    };
    // Both equations have complexity 3: x1 + 1 and x0 * x0 have three nodes each.
    const Solution s = solution_of({reads_second, other});
    for (const Case& k : cases) {
        const Settings settings = settings_for(2, k.target);
        EXPECT_EQ(s.complexity(settings), k.expected) << k.what;
    }
    // A counted equation without a context is not read.
    EXPECT_EQ(s.complexity(settings_for(1, eq_target(call(1, {x(0)})))), 0.0);
    // Calls inside a called equation's own code are not followed.
    EXPECT_FALSE(call(0, {x(0)}).uses_equation(solution_of({call(1, {x(0)}), other}), 1));
    // Only instructions that reach the result read a variable: an unused leaf of variable 0
    // does not make the argument in position 0 count.
    Solution unused_leaf = s;
    auto& ops = unused_leaf.equations[0].code.ops;
    // Inserting a leaf at the front shifts every instruction by one, so each argument index of a
    // non-leaf is raised by one to keep pointing at the same instruction.
    ops.insert(ops.begin(), math::RegisterOp(math::Op::var(0)));
    for (std::size_t t = 1; t < ops.size(); ++t)
        for (int k = 0; k < op::arity(ops[t].op.id); ++k) ++ops[t].args[static_cast<std::size_t>(k)];
    unused_leaf.equations[0].update_used();
    EXPECT_EQ(unused_leaf.complexity(settings_for(2, call(0, {call(1, {x(0)}), x(1)}))), 3.0);
}

TEST(SolutionComplexity, NodeCountAndSubtreeSizes) {
    const Solution s = solution_of({add(x(0), mul(x(0), x(1)))});
    // add(x0, mul(x0, x1)) has five nodes.
    EXPECT_EQ(s.node_count(settings_for(1, eq_target(call(0, {x(0), x(1)})))), 5.0);
    Solution empty;
    EXPECT_EQ(empty.node_count(settings_for(1, eq_target(call(0, {x(0)})))), 0.0);
    Solution blank;
    blank.equations.resize(1);
    // An equation with no code counts 0 nodes and 0 complexity.
    EXPECT_EQ(blank.node_count(settings_for(1, eq_target(call(0, {x(0)})))), 0.0);
    EXPECT_EQ(blank.complexity(settings_for(1, eq_target(call(0, {x(0)})))), 0.0);

    // A 32-instruction doubling chain: 2^32 - 1 nodes, answered at once and saturated.
    Solution_equation chain;
    chain.code.ops.emplace_back(math::Op::var(0));
    // Instruction i adds instruction i - 1 to itself, so its expanded size is 2^(i+1) - 1: 2^21 -
    // 1 at i 20, and 2^32 - 1 at i 31, which is past INT_MAX.
    for (int i = 1; i < 32; ++i) chain.code.ops.emplace_back(math::Op(op::ADD), i - 1, i - 1);
    chain.update_used();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(chain.code.subtree_size(20), (1 << 21) - 1);
    EXPECT_EQ(chain.code.subtree_size(31), INT_MAX);
    Solution doubling;
    doubling.equations.push_back(chain);
    EXPECT_EQ(doubling.node_count(settings_for(1, eq_target(call(0, {x(0)})))), 1.0 + 2.0 * INT_MAX);
    EXPECT_FALSE(chain.has_invalid_nesting());
    // Within a second, so the sizes are not found by expanding the 2^32-node tree.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(chain.code.subtree_size(-1), 0);
    // Indices outside the code give 0.
    EXPECT_EQ(chain.code.subtree_size(32), 0);
}

TEST(SolutionComplexity, DescendantSetsAgreeWithThePairwiseTest) {
    math::Rand48 g(5);
    int invalid = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        Solution_equation e;
        // 1 to 40 instructions; each argument points at an earlier instruction.
        const int n = 1 + static_cast<int>(g.uniform_index(40));
        for (int t = 0; t < n; ++t) {
            // Mostly pointwise operators, so that valid and invalid codes both occur.
            int id = static_cast<int>(g.uniform_index(op::OP_COUNT));
            // The first instruction is always a variable or constant leaf, and later ones are
            // leaves 30% of the time.
            if (t == 0 || g.uniform01() < 0.3) id = g.uniform01() < 0.5 ? op::VARIABLE : op::CONSTANT;
            math::RegisterOp r{math::Op(static_cast<op::OP_ID>(id))};
            for (auto& a : r.args) a = t > 0 ? static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(t))) : 0;
            e.code.ops.push_back(r);
        }
        e.update_used();
        const bool expected = invalid_nesting_by_pairs(e);
        invalid += expected;
        ASSERT_EQ(e.has_invalid_nesting(), expected) << "trial " << trial;
        for (int t = 0; t < n; ++t)
            ASSERT_EQ(static_cast<std::size_t>(e.code.subtree_size(t)), e.code.decoded_size(t));
    }
    // Between 10% and 90% of the 3000 trials must be invalid, so both answers are tested often.
    EXPECT_GT(invalid, 300);
    EXPECT_LT(invalid, 2700);
}
