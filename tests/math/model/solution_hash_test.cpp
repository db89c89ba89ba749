#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math/model/hash32.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

using math::Op;
using math::RegisterOp;
using evo::Solution;
using evo::Solution_equation;
namespace op = math::op;

namespace {

Solution_equation equation(std::vector<RegisterOp> ops) {
    Solution_equation e;
    e.code.ops = std::move(ops);
    e.update_used();
    return e;
}

// Code as it may arrive unchecked; its used flags are left empty.
Solution_equation unchecked(std::vector<RegisterOp> ops) {
    Solution_equation e;
    e.code.ops = std::move(ops);
    return e;
}

Solution solution(std::vector<Solution_equation> equations) {
    Solution s;
    s.equations = std::move(equations);
    return s;
}

Op with(op::OP_ID id, int integer, int index) {
    Op o(id);
    o.integer = integer;
    o.index = index;
    return o;
}

// x1 + 1.5 under sin, added to itself; instruction 4 does not reach the output.
std::vector<RegisterOp> first_equation(double unused_value) {
    return {RegisterOp(Op::var(1)),         RegisterOp(Op::constant(1.5)),
            RegisterOp(Op(op::ADD), 0, 1),  RegisterOp(Op(op::SIN), 2),
            RegisterOp(Op::constant(unused_value)), RegisterOp(Op(op::ADD), 3, 2, 1)};
}

std::vector<RegisterOp> second_equation() {
    return {RegisterOp(Op::integer_constant(-7)), RegisterOp(with(op::DELAY_COLUMN, 2, 3)), RegisterOp(Op(op::IF), 0, 1, 0)};
}

// A code whose every instruction doubles the one before: 2^31 paths to the first one.
Solution doubling_chain() {
    std::vector<RegisterOp> ops{RegisterOp(Op::var(0))};
    for (int k = 1; k < 32; ++k) ops.emplace_back(Op(op::ADD), k - 1, k - 1);
    return solution({equation(ops)});
}

TEST(SolutionHash, DoubleHashFollowsMantissaAndExponent) {
    const std::pair<double, std::uint32_t> cases[] = {
        {1.0, 0xAA000001u},          {-1.0, 0xAA0007FEu},       {3.0, 0xFF000002u},
        {1.0000000000000002, 0xAA810881u}, {0.1, 0xF050359Du}, {-2.5e-300, 0xA73FA143u},
        {1e300, 0x777C0962u},        {5e-324, 0xA9FFFBCFu},     {0.0, 0u},
        {-0.0, 0u},
    };
    for (const auto& c : cases) EXPECT_EQ(math::hash_double32(c.first), c.second) << c.first;
}

TEST(SolutionHash, GoldenValues) {
    EXPECT_EQ(Solution().hash(), 0x9E3779B9u);
    EXPECT_EQ(solution({Solution_equation()}).hash(), 0x6FEC39DAu);
    EXPECT_EQ(solution({equation(first_equation(0.0)), equation(second_equation())}).hash(), 0xB2ED79D5u);
    EXPECT_EQ(doubling_chain().hash(), 0xD3CEBE0Bu);  // at once, though the tree has 2^32 - 1 nodes
}

TEST(SolutionHash, EqualTreesHashAlike) {
    const Solution base = solution({equation(first_equation(0.0)), equation(second_equation())});
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto with_constant = [](double v) {
        auto ops = first_equation(0.0);
        ops[1].op.value = v;
        return solution({equation(ops)});
    };
    // An instruction that does not reach the output, fields and arguments an operator does not
    // use, and the sign of zero change nothing.
    auto unused_fields = second_equation();
    unused_fields[0].op.value = 9.0;
    unused_fields[0].args = {{2, 1, 2}};
    unused_fields[1].op.variable = 4;
    EXPECT_EQ(solution({equation(first_equation(123.0)), equation(unused_fields)}).hash(), base.hash());
    EXPECT_EQ(with_constant(0.0).hash(), with_constant(-0.0).hash());
    // Every non-finite constant hashes as the same constant.
    EXPECT_EQ(with_constant(nan).hash(), with_constant(inf).hash());
    EXPECT_EQ(with_constant(-inf).hash(), with_constant(inf).hash());
    EXPECT_NE(with_constant(1.5).hash(), with_constant(inf).hash());
    // A change that reaches the output, and the order of the equations, do change the hash.
    auto other_delay = second_equation();
    other_delay[1].op.index = 4;
    EXPECT_NE(solution({equation(first_equation(0.0)), equation(other_delay)}).hash(), base.hash());
    EXPECT_NE(solution({equation(second_equation()), equation(first_equation(0.0))}).hash(), base.hash());
}

TEST(SolutionHash, InstructionHashIsTheSubtreeHash) {
    const Solution_equation e = equation(first_equation(0.0));
    // The subtree at 2 is the same tree wherever it sits.
    const Solution_equation alone = equation({RegisterOp(Op::var(1)), RegisterOp(Op::constant(1.5)), RegisterOp(Op(op::ADD), 0, 1)});
    EXPECT_EQ(e.hash_instruction(2), alone.hash_instruction(2));
    EXPECT_NE(e.hash_instruction(2), e.hash_instruction(3));
    // Behind 80 instructions that the output does not reach (longer codes than the usual ones),
    // the same tree hashes the same.
    std::vector<RegisterOp> padded(80, RegisterOp(Op::constant(2.0)));
    for (RegisterOp r : first_equation(0.0)) {
        for (auto& a : r.args) a += 80;
        padded.push_back(r);
    }
    EXPECT_EQ(equation(padded).hash_instruction(85), e.hash_instruction(5));
    EXPECT_EQ(e.hash_instruction(-1), 0u);
    EXPECT_EQ(e.hash_instruction(6), 0u);
    // Arguments that name no earlier instruction enter as 0 rather than looping or reading
    // outside the code.
    const Solution_equation self = unchecked({RegisterOp(Op::var(0)), RegisterOp(Op(op::SIN), 1)});
    const Solution_equation past = unchecked({RegisterOp(Op::var(0)), RegisterOp(Op(op::SIN), -7)});
    EXPECT_EQ(self.hash_instruction(1), past.hash_instruction(1));
}

}  // namespace
