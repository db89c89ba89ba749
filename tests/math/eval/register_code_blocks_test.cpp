/*
 * Runs the register code of a Solution_equation through evaluate_x2 (two double lanes) and
 * evaluate_x4 (four float lanes). Each path is given both argument forms: a fixed Call_slots block
 * and a Counted_slots pointer with a count. Every lane of every run must match one expected value,
 * with NaN matching NaN. Cases cover missing arguments, a whole-data operator, empty code,
 * instructions skipped through the used mask, code lengths on both sides of 100, and variable
 * indices at and past each slot limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/eval/lanes_x2.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Instruction 0 loads variable 0, and each instruction i adds register i-1 to register 0. With x0
// = 1, register i holds i + 1, so chain(n) yields n. update_used marks which instructions the
// result needs.
evo::Solution_equation chain(int n) {
    evo::Solution_equation eq;
    eq.code.ops.push_back(RegisterOp(Op::var(0)));
    for (int i = 1; i < n; ++i) eq.code.ops.push_back(RegisterOp(Op(op::ADD), i - 1, 0));
    eq.update_used();
    return eq;
}

// Equality that also treats two NaNs as equal, since every lane is compared this way.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Runs a code on both block paths with both forms of argument slots; every lane of every run
// must hold the expected value.
void expect_runs(const evo::Solution_equation& eq, const std::vector<double>& args, double expected) {
    // More slots than the small block holds; the test below expects the small form to read NaN
    // from index 200 on.
    const int counted = 260;
    const Data_set data;
    const Context called;
    const int rows[4] = {0, 0, 0, 0};

    Call_slots_x2 small2;
    Call_slots_x4 small4;
    std::vector<Lanes_x4> counted4(static_cast<std::size_t>(counted));
    __m128d counted2[300];
    for (int j = 0; j < 300; ++j) {
        // Slots past the given arguments hold NaN, so a code reading a missing argument yields
        // NaN; for example, x0*x1+1 with only {2} gives NaN.
        const double v = j < static_cast<int>(args.size()) ? args[static_cast<std::size_t>(j)] : NaN;
        if (j < small_call_slots) {
            small2.slot[j] = _mm_set1_pd(v);
            // The four-lane form holds floats, so the expected value is also narrowed to float
            // before comparing.
            small4[static_cast<std::size_t>(j)] = _mm_set1_ps(static_cast<float>(v));
        }
        counted2[j] = _mm_set1_pd(v);
        if (j < counted) counted4[static_cast<std::size_t>(j)] = _mm_set1_ps(static_cast<float>(v));
    }
    __m128d r2;
    Lanes_x4 r4;
    // Each path runs once with small slots and once with counted slots; the returned value is
    // checked, not r2 or r4.
    const __m128d runs2[2] = {eq.code.evaluate_x2(r2, data, 0, rows, small2, called, eq.used),
                              eq.code.evaluate_x2(r2, data, 0, rows, Counted_slots_x2{counted2, counted}, called, eq.used)};
    const Lanes_x4 runs4[2] = {eq.code.evaluate_x4(r4, data, 0, rows, small4, called, eq.used),
                               eq.code.evaluate_x4(r4, data, 0, rows, Counted_slots_x4{counted4.data(), counted}, called, eq.used)};
    for (const __m128d& v : runs2) {
        EXPECT_TRUE(same(lane0(v), expected)) << lane0(v) << " vs " << expected;
        EXPECT_TRUE(same(lane1(v), expected)) << lane1(v) << " vs " << expected;
    }
    for (const Lanes_x4& v : runs4)
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(same(lane_x4(v, j), static_cast<float>(expected))) << lane_x4(v, j) << " vs " << expected;
}

}  // namespace

TEST(RegisterCodeBlocks, RunsUsedInstructionsOnArgumentSlots) {
    const auto body = equation(node(op::ADD, {node(op::MULTIPLY, {x(0), x(1)}), c(1)}));
    // 2 * 3 + 1 = 7 in every lane.
    expect_runs(body, {2, 3}, 7);
    expect_runs(body, {2}, NaN);
    // Whole-data operators have no value inside register code.
    expect_runs(equation(node(op::MEAN, {x(0)})), {1}, NaN);
    expect_runs(evo::Solution_equation{}, {}, NaN);

    // An unused instruction between used ones does not run and changes nothing.
    evo::Solution_equation gap;
    // The sqrt reads register 0 directly, so the log result is never needed and update_used clears
    // its flag; sqrt(16) = 4.
    gap.code.ops = {RegisterOp(Op::var(0)), RegisterOp(Op(op::LOG), 0), RegisterOp(Op(op::SQRT), 0)};
    gap.update_used();
    ASSERT_EQ(gap.used, (std::vector<char>{1, 0, 1}));
    expect_runs(gap, {16}, 4);

    // 99 instructions run in the frame, 100 on the heap.
    expect_runs(chain(99), {1}, 99);
    expect_runs(chain(100), {1}, 100);
}

TEST(RegisterCodeBlocks, VariablesOutsideTheSlotsAreNaN) {
    const Data_set data;
    const Context called;
    const int rows[4] = {0, 0, 0, 0};
    // The values 199 and 200 straddle the small limit, 259 and 260 straddle the counted count of
    // 260, and -1 is below every slot.
    for (int v : {199, 200, 259, 260, -1}) {
        const auto eq = equation(x(v));
        Call_slots_x2 small2;
        Call_slots_x4 small4;
        __m128d counted2[260];
        Lanes_x4 counted4[260];
        // Slot j holds j, so a read inside the slots returns the variable index itself.
        for (int j = 0; j < 260; ++j) {
            if (j < small_call_slots) {
                small2.slot[j] = _mm_set1_pd(j);
                small4[static_cast<std::size_t>(j)] = _mm_set1_ps(static_cast<float>(j));
            }
            counted2[j] = _mm_set1_pd(j);
            counted4[j] = _mm_set1_ps(static_cast<float>(j));
        }
        __m128d r2;
        Lanes_x4 r4;
        // Inside the limit the result equals v; outside it, the result is NaN.
        const double in_small = (v >= 0 && v < 200) ? v : NaN;
        const double in_counted = (v >= 0 && v < 260) ? v : NaN;
        // Different lanes are checked on each path, which also shows that the value is broadcast
        // to all of them.
        EXPECT_TRUE(same(lane0(eq.code.evaluate_x2(r2, data, 0, rows, small2, called, eq.used)), in_small));
        EXPECT_TRUE(same(lane_x4(eq.code.evaluate_x4(r4, data, 0, rows, small4, called, eq.used), 2), in_small));
        EXPECT_TRUE(same(lane1(eq.code.evaluate_x2(r2, data, 0, rows, Counted_slots_x2{counted2, 260}, called, eq.used)), in_counted));
        EXPECT_TRUE(same(lane_x4(eq.code.evaluate_x4(r4, data, 0, rows, Counted_slots_x4{counted4, 260}, called, eq.used), 3), in_counted));
    }
}
