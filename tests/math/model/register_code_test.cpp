#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <stdexcept>

#include "math/model/context.hpp"
#include "math/model/register_code.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

RegisterOp ins(Op o, int a = 0, int b = 0, int c2 = 0) { return RegisterOp(o, a, b, c2); }
// A chain in which every instruction uses the previous one twice.
Bytecode doubling_chain(int length) {
    Bytecode code;
    code.ops.push_back(ins(Op::var(0)));
    for (int i = 1; i < length; ++i) code.ops.push_back(ins(Op(op::ADD), i - 1, i - 1));
    return code;
}
}  // namespace

TEST(RegisterCode, EncodeLaysOutInstructionsInOrder) {
    Bytecode code;
    const int root = code.encode(node(op::ADD, {node(op::MULTIPLY, {x(0), x(1)}), c(3)}));
    EXPECT_EQ(root, 4);
    ASSERT_EQ(code.size(), 5);
    EXPECT_EQ(code.ops[0].op, Op::var(0));
    EXPECT_EQ(code.ops[1].op, Op::var(1));
    EXPECT_EQ(code.ops[2].op.id, op::MULTIPLY);
    EXPECT_EQ(code.ops[2].args, (std::array<int32_t, 3>{0, 1, 0}));
    EXPECT_EQ(code.ops[3].op, Op::constant(3));
    EXPECT_EQ(code.ops[4].args, (std::array<int32_t, 3>{2, 3, 0}));

    Bytecode chain;
    EXPECT_EQ(chain.encode(node(op::ADD, {x(0), x(1), x(2)})), 4);
    EXPECT_EQ(chain.ops[2].args, (std::array<int32_t, 3>{0, 1, 0}));
    EXPECT_EQ(chain.ops[4].args, (std::array<int32_t, 3>{2, 3, 0}));
    EXPECT_EQ(Expression::from_bytecode(chain), node(op::ADD, {node(op::ADD, {x(0), x(1)}), x(2)}));

    // A call with arguments becomes a chain of argument-less calls; decoding reaches only the last.
    Bytecode call;
    Expression f(Op(op::CALL), {x(0), x(1)});
    EXPECT_EQ(call.encode(f), 4);
    EXPECT_EQ(Expression::from_bytecode(call), Expression(Op(op::CALL)));
}

TEST(RegisterCode, UsedFlagsAndDependency) {
    Bytecode code;
    code.ops = {ins(Op::var(0)), ins(Op::var(1)), ins(Op(op::SIN), 1)};
    std::vector<char> used;
    code.mark_used(used);
    EXPECT_EQ(used, (std::vector<char>{0, 1, 1}));
    EXPECT_TRUE(code_depends_on(code, 1, 2));
    EXPECT_FALSE(code_depends_on(code, 0, 2));
    EXPECT_TRUE(code_depends_on(code, 7, 7));
    EXPECT_FALSE(code_depends_on(code, 7, 2));
    EXPECT_FALSE(code_depends_on(code, 2, 1));
}

TEST(RegisterCode, CompactMergesAndDrops) {
    Bytecode code;
    code.ops = {ins(Op::var(0)), ins(Op::var(0)), ins(Op(op::ADD), 0, 1)};
    code.compact();
    ASSERT_EQ(code.size(), 2);
    EXPECT_EQ(code.ops[1].args, (std::array<int32_t, 3>{0, 0, 0}));

    const double nan_ = std::numeric_limits<double>::quiet_NaN();
    Bytecode nans;
    nans.ops = {ins(Op::constant(nan_)), ins(Op::constant(nan_)), ins(Op(op::ADD), 0, 1)};
    nans.compact();
    EXPECT_EQ(nans.size(), 2);
    Bytecode distinct;
    distinct.ops = {ins(Op::constant(nan_)), ins(Op::constant(1.0)), ins(Op(op::ADD), 0, 1)};
    Bytecode before = distinct;
    distinct.compact();
    ASSERT_EQ(distinct.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(distinct.ops[i].args, before.ops[i].args);

    // Unused filler in front is dropped and the arguments renumbered.
    Bytecode filler;
    filler.ops = {ins(Op::constant(5)), ins(Op::var(1)), ins(Op::var(2)), ins(Op(op::MULTIPLY), 1, 2)};
    filler.compact();
    ASSERT_EQ(filler.size(), 3);
    EXPECT_EQ(filler.ops[2].args, (std::array<int32_t, 3>{0, 1, 0}));
    EXPECT_EQ(Expression::from_bytecode(filler), node(op::MULTIPLY, {x(1), x(2)}));
}

TEST(RegisterCode, CompactRenumbersArgumentsBeyondTheArity) {
    // Arguments an instruction does not read are still redirected and renumbered: a merged
    // position becomes its twin, every removal below lowers them, never below 0, and negative
    // ones stay.
    struct Case {
        std::vector<RegisterOp> code, expected;
    };
    const Case cases[] = {
        // x0 at 2 merges into 0; the filler at 1 and the merged twin go.
        {{ins(Op::var(0)), ins(Op::constant(5), 7, -3), ins(Op::var(0)), ins(Op(op::SIN), 2, 2, 9),
          ins(Op(op::ADD), 0, 3, 2)},
         {ins(Op::var(0)), ins(Op(op::SIN), 0, 0, 7), ins(Op(op::ADD), 0, 1, 0)}},
        // Removing position 0 lowers every argument at or above it, clamped at 0.
        {{ins(Op::constant(7)), ins(Op::var(0)), ins(Op(op::NEGATE), 1, -3, 0), ins(Op(op::ADD), 1, 2, 5)},
         {ins(Op::var(0)), ins(Op(op::NEGATE), 0, -3, 0), ins(Op(op::ADD), 0, 1, 4)}},
    };
    for (const auto& k : cases) {
        Bytecode code;
        code.ops = k.code;
        code.compact();
        ASSERT_EQ(code.size(), static_cast<int>(k.expected.size()));
        for (std::size_t i = 0; i < k.expected.size(); ++i) {
            EXPECT_EQ(code.ops[i].op, k.expected[i].op) << i;
            EXPECT_EQ(code.ops[i].args, k.expected[i].args) << i;
        }
    }
}

TEST(RegisterCode, SharedPathsAreWalkedOnce) {
    Bytecode code = doubling_chain(32);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(code_depends_on(code, 0, 31));
    EXPECT_TRUE(code.same_instruction(31, 31));
    Bytecode twin = doubling_chain(32);
    twin.ops.insert(twin.ops.end(), code.ops.begin() + 1, code.ops.end());
    EXPECT_TRUE(twin.same_instruction(31, 62));
    EXPECT_EQ(code.decoded_size(31), (std::size_t{1} << 32) - 1);
    EXPECT_THROW(code.decode(31), std::length_error);
    std::string text;
    EXPECT_THROW(code.print(31, text, Context(), "%.15g", false), std::length_error);
    code.print(10, text, Context(), "%.15g", false);
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(validate_code(code).empty());
    twin.compact();
    EXPECT_EQ(twin.size(), 32);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(RegisterCode, ValidationOfOutsideCode) {
    Bytecode ok;
    ok.encode(node(op::SIN, {x(0)}));
    EXPECT_EQ(validate_code(ok), "");
    EXPECT_NE(validate_code(Bytecode()), "");
    Bytecode bad_id = ok;
    bad_id.ops[0].op.id = static_cast<op::OP_ID>(83);
    EXPECT_NE(validate_code(bad_id), "");
    Bytecode forward = ok;
    forward.ops[1].args[0] = 1;
    EXPECT_NE(validate_code(forward), "");
    Bytecode negative = ok;
    negative.ops[1].args[0] = -1;
    EXPECT_NE(validate_code(negative), "");
    // Arguments beyond the arity are not read and may hold anything.
    Bytecode unused_args = ok;
    unused_args.ops[1].args[2] = 99;
    EXPECT_EQ(validate_code(unused_args), "");

    EXPECT_TRUE(has_enough_children(node(op::ADD, {x(0), x(1)})));
    EXPECT_FALSE(has_enough_children(node(op::ADD, {x(0)})));
    EXPECT_FALSE(has_enough_children(node(op::SIN, {node(op::POW, {x(0)})})));
}
