#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "math/model/code_padding.hpp"
#include "math/model/context.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

Context two_variables() {
    Context ctx;
    ctx.add_variable("x", 0);
    ctx.add_variable("y", 1);
    return ctx;
}

// A generator whose next output modulo 2 is 0, so that padding a two-instruction code inserts
// at position 0.
Rand48 first_insert_at_zero() {
    for (std::uint32_t seed = 1;; ++seed) {
        Rand48 probe(seed);
        if (probe.next() % 2 == 0) return Rand48(seed);
    }
}
}  // namespace

TEST(CodePadding, SingleInstructionGetsALeafInFront) {
    const Context ctx = two_variables();
    Bytecode code;
    code.ops.push_back(RegisterOp(Op::var(1), 5, 6, 7));  // arguments of a leaf are never read
    Rand48 g(1);
    code.pad(3, g, ctx);
    ASSERT_EQ(code.size(), 3);
    EXPECT_TRUE(op::is_leaf(code.ops[0].op.id));
    EXPECT_TRUE(op::is_default_draw(code.ops[0].op.id));
    EXPECT_EQ(code.ops[0].args, (std::array<std::int32_t, 3>{0, 0, 0}));
    // The old instruction moved to position 1 and kept its arguments; the last is still it.
    EXPECT_EQ(code.ops.back().op, Op::var(1));
}

TEST(CodePadding, InsertAtZeroRenumbersAllButPositionOne) {
    const Context ctx = two_variables();
    Bytecode code;
    code.ops.push_back(RegisterOp(Op::var(0)));
    code.ops.push_back(RegisterOp(Op(op::NEGATE), 0));
    Rand48 g = first_insert_at_zero();
    code.pad(3, g, ctx);
    ASSERT_EQ(code.size(), 3);
    EXPECT_EQ(code.ops[1].op, Op::var(0));
    EXPECT_EQ(code.ops[1].args, (std::array<std::int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(code.ops[2].op.id, op::NEGATE);
    EXPECT_EQ(code.ops[2].args, (std::array<std::int32_t, 3>{1, 1, 1}));
    EXPECT_EQ(Expression::from_bytecode(code), node(op::NEGATE, {var(0)}));

    // Arguments the operator does not read are raised too, the largest int wrapping around.
    Bytecode odd;
    odd.ops.push_back(RegisterOp(Op::var(0)));
    odd.ops.push_back(RegisterOp(Op(op::NEGATE), 0, INT32_MAX, -1));
    Rand48 h = first_insert_at_zero();
    odd.pad(3, h, ctx);
    EXPECT_EQ(odd.ops[2].args, (std::array<std::int32_t, 3>{1, INT32_MIN, -1}));
}

TEST(CodePadding, KeepsTheValueAndValidity) {
    const Context ctx = two_variables();
    const Expression tree = node(op::ADD, {node(op::MULTIPLY, {var(0), var(1)}), node(op::SIN, {var(1)})});
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        Bytecode code;
        code.encode(tree);
        Rand48 g(seed);
        code.pad(32, g, ctx);
        ASSERT_EQ(code.size(), 32);
        EXPECT_EQ(validate_code(code), "");
        EXPECT_EQ(Expression::from_bytecode(code), tree);
        std::vector<char> used;
        code.mark_used(used);
        EXPECT_EQ(std::count(used.begin(), used.end(), 1), 6);
    }
}

TEST(CodePadding, LeavesEmptyAndLongCodesAlone) {
    const Context ctx = two_variables();
    Rand48 g(1);
    const Rand48 start = g;
    Bytecode empty;
    empty.pad(5, g, ctx);
    EXPECT_TRUE(empty.empty());
    Bytecode code;
    code.encode(node(op::ADD, {var(0), var(1)}));
    code.pad(3, g, ctx);
    code.pad(2, g, ctx);
    EXPECT_EQ(code.size(), 3);
    EXPECT_EQ(g, start);
}

TEST(CodePadding, FitLengthCompactsOrPads) {
    const Context ctx = two_variables();
    const Expression tree = node(op::ADD, {node(op::SIN, {var(0)}), node(op::SIN, {var(0)})});
    struct Case {
        int n;
        bool fits;
        int length;
        bool padded;  // only padding draws
    };
    // Encoded: 5 instructions; compacted: 3 (the two sines are one), then padded up to n.
    const std::vector<Case> cases = {
        {5, true, 5, false}, {4, true, 4, true}, {3, true, 3, false}, {2, false, 3, false}, {32, true, 32, true}};
    for (const Case& k : cases) {
        Bytecode code;
        code.encode(tree);
        Rand48 g(7);
        EXPECT_EQ(code.fit_length(k.n, g, ctx), k.fits) << k.n;
        EXPECT_EQ(code.size(), k.length) << k.n;
        EXPECT_EQ(Expression::from_bytecode(code), tree) << k.n;
        EXPECT_EQ(g == Rand48(7), !k.padded) << k.n;
    }
}

namespace {

// A code of n instructions with operators of every arity and arguments of every kind: naming an
// earlier instruction, the instruction itself or a later one, far past the end, negative, and
// at or just below the largest int.
Bytecode random_code(Rand48& g, int n) {
    const op::OP_ID ids[] = {op::CONSTANT, op::VARIABLE, op::NEGATE, op::SIN, op::ADD, op::MULTIPLY, op::DIVIDE};
    Bytecode code;
    for (int k = 0; k < n; ++k) {
        RegisterOp r(Op(ids[g.uniform_index(7)]));
        r.op.value = g.uniform01();
        r.op.variable = static_cast<std::int32_t>(g.uniform_index(2));
        for (std::int32_t& a : r.args) {
            switch (g.uniform_index(8)) {
            case 0: a = k; break;
            case 1: a = k + static_cast<std::int32_t>(g.uniform_index(5)); break;
            case 2: a = static_cast<std::int32_t>(g.uniform_index(3000)); break;
            case 3: a = -static_cast<std::int32_t>(g.uniform_index(4)) - 1; break;
            case 4: a = INT32_MAX - static_cast<std::int32_t>(g.uniform_index(3)); break;
            default: a = k > 0 ? static_cast<std::int32_t>(g.uniform_index(static_cast<std::uint32_t>(k))) : 0;
            }
        }
        code.ops.push_back(r);
    }
    return code;
}

void expect_same_code(const Bytecode& a, const Bytecode& b, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (int k = 0; k < a.size(); ++k) {
        ASSERT_EQ(a.ops[static_cast<std::size_t>(k)].op, b.ops[static_cast<std::size_t>(k)].op) << what << " at " << k;
        ASSERT_EQ(a.ops[static_cast<std::size_t>(k)].args, b.ops[static_cast<std::size_t>(k)].args) << what << " at " << k;
    }
}

}  // namespace

// The padding worked out from final positions gives what the insertions give, instruction by
// instruction and argument by argument, with the same draws, also when a leaf draw is refused.
TEST(CodePadding, FinalPositionsGiveWhatTheInsertionsGive) {
    const Context ctx = two_variables();
    Context no_leaves = ctx;
    no_leaves.allowed_ops = {op::ADD};
    Rand48 source(99);
    int compared = 0;
    for (int initial : {1, 2, 3, 5, 12, 40}) {
        for (int extra : {1, 2, 3, 7, 30, 200, 1500}) {
            for (int trial = 0; trial < 6; ++trial) {
                const Bytecode start = random_code(source, initial);
                const Context& context = trial == 5 ? no_leaves : ctx;
                const std::string what = std::to_string(initial) + " + " + std::to_string(extra) + " trial " +
                                         std::to_string(trial);
                Bytecode literal = start, fast = start;
                Rand48 g_literal(1000 + compared), g_fast(1000 + compared);
                bool literal_threw = false, fast_threw = false;
                try {
                    pad_by_insertion(literal, initial + extra, g_literal, context);
                } catch (const std::invalid_argument&) {
                    literal_threw = true;
                }
                try {
                    pad_by_final_positions(fast, initial + extra, g_fast, context);
                } catch (const std::invalid_argument&) {
                    fast_threw = true;
                }
                ASSERT_EQ(fast_threw, literal_threw) << what;
                expect_same_code(fast, literal, what);
                if (HasFatalFailure()) return;
                ASSERT_EQ(g_fast.state(), g_literal.state()) << what;
                ++compared;
            }
        }
    }
}

// The padding the search uses, on lengths up to the largest solution_ops.
TEST(CodePadding, LongPaddingGivesWhatTheInsertionsGive) {
    const Context ctx = two_variables();
    const Expression tree = node(op::ADD, {node(op::MULTIPLY, {var(0), var(1)}), node(op::SIN, {var(1)})});
    for (int length : {64, 500, 10000}) {
        Bytecode literal;
        literal.encode(tree);
        Bytecode padded = literal;
        Rand48 g_literal(length), g_padded(length);
        pad_by_insertion(literal, length, g_literal, ctx);
        padded.pad(length, g_padded, ctx);
        expect_same_code(padded, literal, std::to_string(length));
        EXPECT_EQ(g_padded, g_literal);
        EXPECT_EQ(Expression::from_bytecode(padded), tree);
    }
}
