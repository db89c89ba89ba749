/*
 * Tests the text form of solutions, which are lists of equations, each holding register code.
 * Class information is written only once at each level, for the first object. Use flags are not
 * carried in the text; they are rebuilt from the code when it is read. Code whose arguments point
 * past the current instruction, or whose operator id is out of range, is refused.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "archive/solution_archive.hpp"
#include "archive_test_support.hpp"

using namespace archive_test;
using math::Op;
using math::RegisterOp;

namespace {

// Builds a solution with one equation per code list and leaves each equation's used flags empty.
evo::Solution solution_of(std::vector<std::vector<RegisterOp>> codes) {
    evo::Solution s;
    for (auto& c : codes) {
        evo::Solution_equation e;
        e.code.ops = std::move(c);
        s.equations.push_back(std::move(e));
    }
    return s;
}

}  // namespace

TEST(SolutionArchive, ClassInformationAtEveryLevelOnce) {
    // One equation of one instruction: a constant 2.5, argument indices 0, 0, 0.
    const evo::Solution one = solution_of({{RegisterOp(Op::constant(2.5))}});
    EXPECT_EQ(write(one), header + " 0 0 0 0 1 0 0 0 0 0 0 0 1 0 0 0 0 0 0 2.5 0 0 0 0 0 0");
    // A second solution carries no class information at any level.
    EXPECT_EQ(write(one, one), write(one) + " 1 0 1 0 0 2.5 0 0 0 0 0 0");
    EXPECT_EQ(write(evo::Solution()), header + " 0 0 0 0 0 0");
}

TEST(SolutionArchive, UseFlagsAreRebuiltFromTheCode) {
    struct Case {
        std::vector<RegisterOp> code;
        std::vector<char> used;
    };
    // An instruction is flagged when the last instruction depends on it. In the second case the
    // last instruction is a constant that uses nothing, so only it is flagged. Empty code gives
    // empty flags.
    const Case cases[] = {
        {{RegisterOp(Op::var(0)), RegisterOp(Op::constant(1.0)), RegisterOp(Op(math::op::SIN), 0)}, {1, 0, 1}},
        {{RegisterOp(Op::var(0)), RegisterOp(Op(math::op::SIN), 0), RegisterOp(Op::constant(3.0))}, {0, 0, 1}},
        {{RegisterOp(Op::var(0)), RegisterOp(Op::var(1)), RegisterOp(Op(math::op::ADD), 0, 1)}, {1, 1, 1}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        evo::Solution written = solution_of({c.code});
        written.equations[0].used.assign(c.code.size(), 7);  // stale flags never travel
        evo::Solution back;
        read(write(written), back);
        ASSERT_EQ(back.equations.size(), 1u);
        EXPECT_EQ(back.equations[0].used, c.used);
        EXPECT_EQ(back.equations[0].code.ops.size(), c.code.size());
    }
}

TEST(SolutionArchive, CodeThatNamesNoEarlierInstructionIsRefused) {
    // Refused cases: argument 1 at position 1, argument 5 in a two-instruction list, argument -1,
    // and the operator ids 83 and -1.
    const std::vector<std::vector<RegisterOp>> bad = {
        {RegisterOp(Op::var(0)), RegisterOp(Op(math::op::SIN), 1)},
        {RegisterOp(Op::var(0)), RegisterOp(Op(math::op::ADD), 0, 5)},
        {RegisterOp(Op::var(0)), RegisterOp(Op(math::op::SIN), -1)},
        {RegisterOp(Op(static_cast<math::op::OP_ID>(83)))},
        {RegisterOp(Op(static_cast<math::op::OP_ID>(-1)))},
    };
    for (const auto& code : bad) {
        evo::Solution back;
        EXPECT_FALSE(read_succeeds(write(solution_of({code})), back));
    }
    // Argument indices beyond the arity are not read.
    evo::Solution back;
    // A variable takes no arguments, so the indices 9, -4 and 100 pass even though none names an
    // earlier instruction.
    EXPECT_TRUE(read_succeeds(write(solution_of({{RegisterOp(Op::var(0), 9, -4, 100)}})), back));
}
