/*
 * Tests Bytecode, the flat register form of expression trees, where each RegisterOp's args name
 * earlier positions. It covers the layout encode produces and the Expression that decoding gives
 * back. It also covers reachability flags, dependency queries, the merging and renumbering done by
 * compact, and validation of code that arrives from outside. Doubling chains, in which each
 * instruction reads its predecessor twice, keep the code linear while the decoded tree grows
 * exponentially, so these tests require shared paths to be visited once. A pairwise compaction
 * written here is the reference that compact must match on random codes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "math/model/context.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

// Shorthand for an instruction with three argument positions; unused positions default to 0.
RegisterOp ins(Op o, int a = 0, int b = 0, int c2 = 0) { return RegisterOp(o, a, b, c2); }
// A chain in which every instruction uses the previous one twice.
Bytecode doubling_chain(int length) {
    Bytecode code;
    code.ops.push_back(ins(Op::var(0)));
    // Instruction i reads i - 1 in both positions, so position length - 1 decodes to a full binary
    // tree of 2^length - 1 nodes; for length 32 that is 2^32 - 1, as checked below.
    for (int i = 1; i < length; ++i) code.ops.push_back(ins(Op(op::ADD), i - 1, i - 1));
    return code;
}
}  // namespace

TEST(RegisterCode, EncodeLaysOutInstructionsInOrder) {
    Bytecode code;
    // Children are encoded before their parent, left to right. That puts x0 at 0, x1 at 1, the
    // product at 2, the constant at 3 and the sum at 4, and encode returns 4 as the root position.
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
    // A three-child ADD is laid out as two binary additions, (x0 + x1) + x2, so decoding yields
    // the nested tree rather than the flat node.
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
    // Flags mark what the last instruction reaches: SIN at 2 reads 1, so var 0 at position 0 stays
    // 0.
    code.mark_used(used);
    EXPECT_EQ(used, (std::vector<char>{0, 1, 1}));
    // code_depends_on(code, a, b) is true when b reaches a through arguments. A position depends
    // on itself even outside the code (7, 7), an out-of-range a is false against a real root, and
    // a later position never feeds an earlier one.
    EXPECT_TRUE(code_depends_on(code, 1, 2));
    EXPECT_FALSE(code_depends_on(code, 0, 2));
    EXPECT_TRUE(code_depends_on(code, 7, 7));
    EXPECT_FALSE(code_depends_on(code, 7, 2));
    EXPECT_FALSE(code_depends_on(code, 2, 1));
}

TEST(RegisterCode, CompactMergesAndDrops) {
    Bytecode code;
    code.ops = {ins(Op::var(0)), ins(Op::var(0)), ins(Op(op::ADD), 0, 1)};
    // The second x0 merges into the first, so ADD now reads 0 twice and the duplicate is dropped,
    // leaving two instructions.
    code.compact();
    ASSERT_EQ(code.size(), 2);
    EXPECT_EQ(code.ops[1].args, (std::array<int32_t, 3>{0, 0, 0}));

    const double nan_ = std::numeric_limits<double>::quiet_NaN();
    Bytecode nans;
    // The two NaN constants merge even though NaN compares unequal to itself.
    nans.ops = {ins(Op::constant(nan_)), ins(Op::constant(nan_)), ins(Op(op::ADD), 0, 1)};
    nans.compact();
    EXPECT_EQ(nans.size(), 2);
    Bytecode distinct;
    // NaN and 1.0 differ and every instruction is reached, so compact leaves all arguments
    // untouched.
    distinct.ops = {ins(Op::constant(nan_)), ins(Op::constant(1.0)), ins(Op(op::ADD), 0, 1)};
    Bytecode before = distinct;
    distinct.compact();
    ASSERT_EQ(distinct.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(distinct.ops[i].args, before.ops[i].args);

    // Unused filler in front is dropped and the arguments renumbered.
    Bytecode filler;
    // The constant at 0 is unused; dropping it moves positions 1 and 2 down to 0 and 1.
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
    // First case traced: x0 at 2 merges into 0, and positions 1 and 2 are removed. SIN's arguments
    // 2, 2, 9 become 0, 0 and 9 - 2 = 7. ADD's 0, 3, 2 become 0, 3 - 2 = 1, and 0, since the
    // unread 2 was the twin.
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

// Every query here runs on doubling chains with 2^31 paths to the first instruction. The
// one-second limit holds only if dependency, equality, size, validation and compaction each visit
// an instruction once rather than once per path.
TEST(RegisterCode, SharedPathsAreWalkedOnce) {
    Bytecode code = doubling_chain(32);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(code_depends_on(code, 0, 31));
    EXPECT_TRUE(code.same_instruction(31, 31));
    Bytecode twin = doubling_chain(32);
    twin.ops.insert(twin.ops.end(), code.ops.begin() + 1, code.ops.end());
    // The appended copies of instructions 1..31 keep arguments that point into the first copy, so
    // position 62 reads 30 twice, exactly like position 31.
    EXPECT_TRUE(twin.same_instruction(31, 62));
    // decoded_size counts the nodes without building them; 2^32 - 1 is more than decode and print
    // accept, so both throw length_error.
    EXPECT_EQ(code.decoded_size(31), (std::size_t{1} << 32) - 1);
    EXPECT_THROW(code.decode(31), std::length_error);
    std::string text;
    EXPECT_THROW(code.print(31, text, Context(), "%.15g", false), std::length_error);
    // Position 10 decodes to only 2^11 - 1 nodes, small enough to print.
    code.print(10, text, Context(), "%.15g", false);
    EXPECT_FALSE(text.empty());
    // A non-empty message means validation refuses the chain for the size of its decoded tree.
    EXPECT_FALSE(validate_code(code).empty());
    twin.compact();
    // Position 62 merges into 31, and the copies at 32..61 become unreachable and go, leaving 32
    // instructions.
    EXPECT_EQ(twin.size(), 32);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(RegisterCode, ValidationOfOutsideCode) {
    Bytecode ok;
    ok.encode(node(op::SIN, {x(0)}));
    EXPECT_EQ(validate_code(ok), "");
    EXPECT_NE(validate_code(Bytecode()), "");
    Bytecode bad_id = ok;
    // An operator id the validator rejects.
    bad_id.ops[0].op.id = static_cast<op::OP_ID>(83);
    EXPECT_NE(validate_code(bad_id), "");
    Bytecode forward = ok;
    // An argument naming its own position is not earlier, and -1 lies before the code; both are
    // reported.
    forward.ops[1].args[0] = 1;
    EXPECT_NE(validate_code(forward), "");
    Bytecode negative = ok;
    negative.ops[1].args[0] = -1;
    EXPECT_NE(validate_code(negative), "");
    // Arguments beyond the arity are not read and may hold anything.
    Bytecode unused_args = ok;
    unused_args.ops[1].args[2] = 99;
    EXPECT_EQ(validate_code(unused_args), "");

    // has_enough_children checks every node, so the one-child POW under SIN fails even though SIN
    // has its single child.
    EXPECT_TRUE(has_enough_children(node(op::ADD, {x(0), x(1)})));
    EXPECT_FALSE(has_enough_children(node(op::ADD, {x(0)})));
    EXPECT_FALSE(has_enough_children(node(op::SIN, {node(op::POW, {x(0)})})));
}

TEST(RegisterCode, UsedFlagsMustMatchTheCode) {
    Bytecode code;
    code.encode(node(op::SIN, {x(0)}));
    std::vector<char> used;
    code.mark_used(used);
    // Given flags, validation also requires them to equal what mark_used computes. SIN(x0) needs
    // {1, 1}, so empty, shorter and longer vectors are all reported.
    EXPECT_EQ(validate_code(code, used), "");
    for (const std::vector<char>& wrong : {std::vector<char>{}, std::vector<char>{1}, std::vector<char>{0, 1, 1}})
        EXPECT_NE(validate_code(code, wrong), "") << wrong.size();
    EXPECT_NE(validate_code(Bytecode(), {}), "");
}

TEST(RegisterCode, CodeTallerThanTheBoundIsRefusedEverywhere) {
    // A leaf under a chain of sines: small in nodes, but as tall as it is long.
    auto chain = [](std::size_t length) {
        Bytecode code;
        code.ops.reserve(length);
        code.ops.push_back(ins(Op::var(0)));
        while (code.ops.size() < length) code.ops.push_back(ins(Op(op::SIN), static_cast<int>(code.ops.size()) - 1));
        return code;
    };
    // Lengths just above max_decoded_height, and far above it, are refused by validation, decode
    // and print alike, while a chain of exactly that height passes.
    for (const std::size_t length : {max_decoded_height + 1, std::size_t{50001}, std::size_t{1} << 20}) {
        SCOPED_TRACE(length);
        const Bytecode code = chain(length);
        // Each SIN reads the one before, so the decoded height equals the number of instructions.
        EXPECT_EQ(code.decoded_height(code.size() - 1), length);
        EXPECT_NE(validate_code(code), "");
        EXPECT_THROW(code.decode(code.size() - 1), std::length_error);
        std::string text;
        EXPECT_THROW(code.print(code.size() - 1, text, Context(), "%.15g", false), std::length_error);
    }
    const Bytecode tallest = chain(max_decoded_height);
    EXPECT_EQ(validate_code(tallest), "");
    EXPECT_EQ(tallest.decode(tallest.size() - 1).node_count(), max_decoded_height);
    std::string text;
    tallest.print(tallest.size() - 1, text, Context(), "%.15g", false);
    // Worked: each of the h - 1 sines adds five characters and the leaf adds two, 5(h - 1) + 2 =
    // 5h - 3.
    EXPECT_EQ(text.size(), 5 * max_decoded_height - 3);  // "sin(" and ")" around "_0"
}

namespace {
// Compaction as first written: every used instruction against every later one, redirecting
// the later twin's users at once and recomputing the used flags after each merge.
void compact_pairwise(Bytecode& code) {
    if (code.ops.empty()) return;
    std::vector<char> used;
    code.mark_used(used);
    const std::vector<int> cls = code.instruction_classes();
    const std::size_t n = code.ops.size();
    // For each used L, every later used G of the same class has its readers redirected to L.
    // Recomputing the flags after each merge makes G unused, so later pairs see the merged code.
    for (std::size_t L = 0; L + 1 < n; ++L) {
        if (!used[L]) continue;
        for (std::size_t G = L + 1; G < n; ++G) {
            // Merging only on equal class numbers means instruction_classes must give equal
            // numbers exactly to instructions that decode to the same tree.
            if (!used[G] || cls[G] != cls[L]) continue;
            for (std::size_t j = G + 1; j < n; ++j)
                for (auto& arg : code.ops[j].args)
                    if (arg == static_cast<std::int32_t>(G)) arg = static_cast<std::int32_t>(L);
            code.mark_used(used);
        }
    }
    code.mark_used(used);
    std::vector<RegisterOp> kept;
    std::vector<std::int64_t> removed_upto(n, 0);
    // removed_upto[k] counts the unused positions at or below k.
    for (std::size_t k = 0; k < n; ++k) removed_upto[k] = (k ? removed_upto[k - 1] : 0) + (used[k] ? 0 : 1);
    for (std::size_t j = 0; j < n; ++j) {
        if (!used[j]) continue;
        RegisterOp r = code.ops[j];
        if (j > 0)
            for (auto& arg : r.args) {
                if (arg < 0) continue;
                // Arguments at or beyond j, which an operator may leave unread, are looked up at j
                // - 1. So they fall by every removal below j, and the max keeps them at 0 or
                // above.
                const std::int64_t count = removed_upto[std::min<std::size_t>(static_cast<std::size_t>(arg), j - 1)];
                if (count > 0) arg = static_cast<std::int32_t>(std::max<std::int64_t>(0, arg - count));
            }
        kept.push_back(r);
    }
    code.ops = std::move(kept);
}
}  // namespace

TEST(RegisterCode, CompactKeepsTheFirstUsedTwinOfEveryTree) {
    // Random codes over few leaves and operators share many subtrees; twins differ in bits
    // that do not matter (-0 and 0, NaN payloads, fields the operator does not read), and
    // arguments beyond the arity hold anything. Compaction must give exactly the same code as
    // the pairwise merge.
    Rand48 g(17);
    const double nan_a = std::numeric_limits<double>::quiet_NaN();
    const double nan_b = -nan_a;
    const Op leaves[] = {Op::var(0), Op::var(1), Op::constant(0.0), Op::constant(-0.0), Op::constant(nan_a),
                         Op::constant(nan_b), Op::integer_constant(2)};
    const op::OP_ID inner[] = {op::ADD, op::MULTIPLY, op::SIN, op::NEGATE, op::IF};
    for (int trial = 0; trial < 400; ++trial) {
        Bytecode code;
        // The first 200 trials use at most 12 instructions, so subtrees repeat often; the rest go
        // up to 60.
        const int length = 1 + static_cast<int>(g.uniform_index(trial < 200 ? 12 : 60));
        for (int j = 0; j < length; ++j) {
            RegisterOp r;
            if (j == 0 || g.uniform01() < 0.35) {
                r.op = leaves[g.uniform_index(7)];
                r.op.index = static_cast<int>(g.uniform_index(3));  // a field leaves do not read
            } else {
                r.op = Op(inner[g.uniform_index(5)]);
            }
            const int n = op::arity(r.op.id);
            // Arguments the operator reads are drawn below j so they name earlier instructions;
            // the unread ones are shifted by -2 and may be negative or point past the code.
            for (int k = 0; k < 3; ++k)
                r.args[static_cast<std::size_t>(k)] =
                    k < n ? static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(j)))
                          : static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(length + 4))) - 2;
            code.ops.push_back(r);
        }
        Bytecode expected = code;
        compact_pairwise(expected);
        Bytecode got = code;
        got.compact();
        ASSERT_EQ(got.size(), expected.size()) << trial;
        for (int j = 0; j < got.size(); ++j) {
            const RegisterOp& a = got.ops[static_cast<std::size_t>(j)];
            const RegisterOp& b = expected.ops[static_cast<std::size_t>(j)];
            EXPECT_EQ(a.op.id, b.op.id) << trial << " at " << j;
            // Constants are compared by their bytes, so compact must keep the first twin's exact
            // value: merging 0.0 with -0.0, or one NaN with its negation, shows which one
            // survived.
            EXPECT_EQ(std::memcmp(&a.op.value, &b.op.value, sizeof(double)), 0) << trial << " at " << j;
            EXPECT_EQ(std::tie(a.op.integer, a.op.variable, a.op.index), std::tie(b.op.integer, b.op.variable, b.op.index))
                << trial << " at " << j;
            EXPECT_EQ(a.args, b.args) << trial << " at " << j;
        }
    }
}
