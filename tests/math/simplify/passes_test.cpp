#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "math/model/clock_seed.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/simplify/passes.hpp"
#include "math/simplify/rewrite_cases.hpp"
#include "math/tree_builders.hpp"

using namespace math;
using namespace math::test_trees;

namespace {
const Data_set data;
const Context context = named_variables();
const Expression X = x(0), Y = x(1), Z = x(2), U = x(3), V = x(4);

bool simplify_expanding(Expression& e, const Data_set& d, const Context& k) {
    return expression_simplify(e, d, k, Expansion::on);
}
bool simplify_plain(Expression& e, const Data_set& d, const Context& k) {
    return expression_simplify(e, d, k, Expansion::off);
}

// Every field of every instruction, the doubles bit for bit.
bool same_bytes(const Bytecode& a, const Bytecode& b) {
    if (a.size() != b.size()) return false;
    for (int k = 0; k < a.size(); ++k) {
        const RegisterOp& p = a.ops[static_cast<std::size_t>(k)];
        const RegisterOp& q = b.ops[static_cast<std::size_t>(k)];
        if (p.op.id != q.op.id || std::memcmp(&p.op.value, &q.op.value, sizeof(double)) != 0 ||
            p.op.integer != q.op.integer || p.op.variable != q.op.variable || p.op.index != q.op.index ||
            p.args != q.args)
            return false;
    }
    return true;
}

std::uint32_t seed_17(const Rand48&) { return 17; }

// Register code of a tree, padded with unused instructions (from a fixed generator) to n.
Bytecode code_of(const Expression& tree, int n) {
    Bytecode code;
    code.encode(tree);
    Rand48 g(5);
    code.pad(n, g, context);
    return code;
}

// The padding generator seeded with 17 for the test's duration.
class RegisterCodeSimplification : public ::testing::Test {
protected:
    void SetUp() override { previous_ = set_clock_seed_source(&seed_17); }
    void TearDown() override { set_clock_seed_source(previous_); }

private:
    Clock_seed_source previous_ = nullptr;
};
}  // namespace

TEST(Passes, FreeTrees) {
    expect_rewrites(simplify_plain,
                    {
                        {c(2.5), c(2.5), false},
                        {sub(X, Y), sub(X, Y), false},
                        {sub(sub(X, Y), Z), node(op::SUBTRACT, {X, Y, Z}), true},
                        {add(mul(n(2), X), mul(n(3), X)), mul(n(5), X), true},
                        {add(X, mul(c(-2.0), Y)), sub(X, mul(c(2.0), Y)), true},
                        {mul(mul(c(-1.0), X), Y), neg(mul(X, Y)), true},
                        {add(div(U, Z), div(V, Z)), div(add(U, V), Z), true},
                        {mul(Z, add(X, Y)), mul(Z, add(X, Y)), false},
                        {div(sub(X, X), Y), c(0.0), true},
                    },
                    data, context);
    expect_rewrites(simplify_expanding,
                    {
                        {mul(Z, add(X, Y)), add(mul(X, Z), mul(Y, Z)), true},
                        {div(Z, add(div(X, Y), U)), div(mul(Y, Z), add(X, mul(Y, U))), true},
                    },
                    data, context);
}

TEST_F(RegisterCodeSimplification, UnchangedCodeKeepsEveryByte) {
    // Already in final form, with unused instructions around it (one of them a NaN constant).
    Bytecode code = code_of(sub(X, mul(c(2.0), Y)), 12);
    code.ops.insert(code.ops.begin(), RegisterOp(Op::constant(std::numeric_limits<double>::quiet_NaN())));
    for (std::size_t k = 1; k < code.ops.size(); ++k)
        for (auto& a : code.ops[k].args) ++a;
    const Bytecode before = code;
    EXPECT_FALSE(simplify_register_code(code, data, context, Expansion::on));
    EXPECT_TRUE(same_bytes(code, before));
}

TEST_F(RegisterCodeSimplification, ShorterResultPaddedWithUnusedInstructions) {
    Bytecode code = code_of(add(mul(n(2), X), mul(n(3), X)), 10);
    ASSERT_TRUE(simplify_register_code(code, data, context, Expansion::off));
    ASSERT_EQ(code.size(), 10);
    EXPECT_EQ(code.decode(code.size() - 1), mul(n(5), X));
    // Exactly the encoding padded by a generator seeded with the injected seed.
    Bytecode expected;
    expected.encode(mul(n(5), X));
    Rand48 g(17);
    expected.pad(10, g, context);
    EXPECT_TRUE(same_bytes(code, expected));
}

TEST_F(RegisterCodeSimplification, LongerResultCompactedButNotCut) {
    // (x + y)(u + v) expands to four products: 11 instructions even with the leaves shared.
    Bytecode code = code_of(mul(add(X, Y), add(U, V)), 7);
    ASSERT_EQ(code.size(), 7);
    ASSERT_TRUE(simplify_register_code(code, data, context, Expansion::on));
    EXPECT_EQ(code.size(), 11);
    EXPECT_EQ(code.decode(code.size() - 1), add(add(add(mul(X, U), mul(X, V)), mul(Y, U)), mul(Y, V)));
}

TEST_F(RegisterCodeSimplification, CodeOverTheDecodingBudgetIsLeftAlone) {
    // Each instruction adds the previous one to itself: 2^32 - 1 nodes once decoded.
    Bytecode wide;
    wide.ops.emplace_back(Op::var(0));
    for (int k = 1; k < 32; ++k) wide.ops.emplace_back(Op(op::ADD), k - 1, k - 1);
    // A chain of sines one level taller than decoding builds.
    Bytecode tall;
    tall.ops.emplace_back(Op::var(0));
    for (int k = 1; k <= static_cast<int>(max_decoded_height); ++k) tall.ops.emplace_back(Op(op::SIN), k - 1);
    for (Bytecode code : {wide, tall}) {
        const Bytecode before = code;
        EXPECT_FALSE(simplify_register_code(code, data, context, Expansion::on)) << code.size();
        EXPECT_TRUE(same_bytes(code, before));
    }
}

TEST_F(RegisterCodeSimplification, HeavilySharedCodeIsLeftAlone) {
    // s = (s + 2)(s + 2) seven times over: 763 nodes once decoded from 16 instructions, which the
    // rules would take far longer on than on any code without such sharing.
    Bytecode code;
    code.ops.emplace_back(Op::var(0));
    code.ops.emplace_back(Op::constant(2.0));
    int s = 0;
    for (int k = 0; k < 7; ++k) {
        const int sum = code.size();
        code.ops.emplace_back(Op(op::ADD), s, 1);
        code.ops.emplace_back(Op(op::MULTIPLY), sum, sum);
        s = sum + 1;
    }
    ASSERT_EQ(code.decoded_size(code.size() - 1), 763u);
    const Bytecode before = code;
    EXPECT_FALSE(simplify_register_code(code, data, context, Expansion::on));
    EXPECT_TRUE(same_bytes(code, before));

    // Six rounds (379 nodes) are within the budget and simplified as usual.
    code.ops.resize(14);
    EXPECT_TRUE(simplify_register_code(code, data, context, Expansion::off));
}
