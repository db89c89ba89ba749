/*
 * Checks Context: registering variables and summing their columns, pushing history rows and column
 * counts into nested equation contexts, and counting usable rows of a data set. It pins op draws
 * from seeded Rand48 generators, including how many generator steps each draw takes. It checks
 * that lists of allowed ops that cannot be served throw without advancing the generator. It also
 * compares complexity measures over trees and bytecode under changed weights. steps_between counts
 * draws by stepping a copy of the earlier state until it equals the later one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

// Variable i is named "v<i>" and takes i columns, so with_variables(3) has columns 0, 1 and 2.
Context with_variables(int count) {
    Context ctx;
    for (int i = 0; i < count; ++i) ctx.add_variable("v" + std::to_string(i), i);
    return ctx;
}

// Number of generator steps between two states (small counts only).
int steps_between(Rand48 from, const Rand48& to) {
    // Gives -1 when `to` is not reached within 1000 steps, so callers compare against small exact
    // counts only.
    for (int n = 0; n < 1000; ++n) {
        if (from == to) return n;
        from.next();
    }
    return -1;
}

// The rows here are the entries of `columns`, each set to 1, so `rows` sets the length that
// usable_row_count sees.
Data_series series_of(int rows) {
    Data_series s;
    s.columns.resize(static_cast<std::size_t>(rows), 1);
    return s;
}
}  // namespace

TEST(Context, ConstructionAndVariables) {
    Context ctx;
    // A fresh context has 83 unit weights and no variables, hence no columns.
    EXPECT_EQ(ctx.weights, std::vector<double>(83, 1.0));
    EXPECT_EQ(ctx.column_count(), 0);
    ctx.add_variable("x", 3);
    ctx.add_variable("y", 1);
    EXPECT_EQ(ctx.variable_count, 2);
    EXPECT_EQ(ctx.variable_names, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(ctx.columns, (std::vector<std::int32_t>{3, 1}));
    // The variables' columns add up: 3 + 1 = 4.
    EXPECT_EQ(ctx.column_count(), 4);

    // The copy gets two nested contexts of its own, so the check below reaches a context two
    // levels down.
    Context inner = ctx;
    inner.equation_contexts.resize(2);
    ctx.equation_contexts = {inner, Context()};
    ctx.set_history_and_columns(7, 9);
    EXPECT_EQ(ctx.column_count(), 9);
    for (const Context* c : {&ctx.equation_contexts[0], &ctx.equation_contexts[1],
                             &ctx.equation_contexts[0].equation_contexts[1]}) {
        EXPECT_EQ(c->history_rows, 7);
        EXPECT_EQ(c->column_count(), 9);
    }
    // Without an explicit count the columns of the variables decide.
    ctx.set_history_and_columns(0, 0);
    // A count of 0 falls back to the variables' 3 + 1 columns.
    EXPECT_EQ(ctx.column_count(), 4);
}

TEST(Context, UsableRowCount) {
    Data_set data;
    data.series.push_back(series_of(100));
    data.series.push_back(series_of(10));
    data.series.push_back(Data_series());
    Context ctx;
    // The series hold 100 + 10 + 0 = 110 rows.
    EXPECT_EQ(ctx.usable_row_count(data), 110);
    ctx.history_rows = 20;
    // The expected 80 is 100 - 20 from the first series, with the 10-row series adding nothing.
    EXPECT_EQ(ctx.usable_row_count(data), 80);
    ctx.history_rows = -5;
    // A negative history gives the same count as no history.
    EXPECT_EQ(ctx.usable_row_count(data), 110);
}

TEST(Context, RandomDrawsFollowAFixedSequence) {
    // Pinned from seed 1: the draws are the reproducibility of every search.
    const Context three = with_variables(3);
    Rand48 g(1);
    std::vector<int> ids;
    // Any change in how draws use the generator shifts both the ids and the final state, so all of
    // them are compared.
    for (int i = 0; i < 12; ++i) ids.push_back(three.random_op_id(5, g));
    EXPECT_EQ(ids, (std::vector<int>{1, 74, 79, 3, 40, 74, 30, 27, 14, 28, 33, 51}));
    EXPECT_EQ(g.state(), 158986982987334u);

    Rand48 h(1);
    ids.clear();
    for (int i = 0; i < 12; ++i) ids.push_back(Context().random_op_id(2, h));
    EXPECT_EQ(ids, (std::vector<int>{1, 74, 46, 74, 74, 0, 46, 73, 74, 72, 72, 73}));
    EXPECT_EQ(h.state(), 198479550743472u);

    // Records every field of a drawn Op, so a draw that changes any of them fails the test.
    struct Drawn {
        int id;
        double value;
        int integer, variable, index;
    };
    Rand48 r(1);
    const Drawn expected[] = {{82, 35.0169956122309, -11, 1, 1897207},
                              {23, 665.3077827337672, 20, 2, 377107897},
                              {12, -45.21827396332745, -98, 2, 164883907}};
    for (const Drawn& e : expected) {
        const Op o = three.random_op(3, r);
        EXPECT_EQ(o.id, e.id);
        EXPECT_EQ(o.value, e.value);
        EXPECT_EQ(o.integer, e.integer);
        EXPECT_EQ(o.variable, e.variable);
        EXPECT_EQ(o.index, e.index);
    }
    EXPECT_EQ(r.state(), 43223327006750u);

    Context listed;
    // Restricting allowed_ops gives a different sequence from the same seed, pinned separately
    // below.
    listed.allowed_ops = {op::CONSTANT, op::ADD, op::VARIABLE, op::SIN};
    Rand48 s(1);
    const Drawn listed_expected[] = {{0, -2.878965525149581, 35, 0, 360762252},
                                     {7, -3602.9704433108714, -30, 0, 1063470495}};
    for (const Drawn& e : listed_expected) {
        const Op o = listed.random_op(2, s);
        EXPECT_EQ(o.id, e.id);
        EXPECT_EQ(o.value, e.value);
        EXPECT_EQ(o.integer, e.integer);
        EXPECT_EQ(o.variable, e.variable);
        EXPECT_EQ(o.index, e.index);
    }
    EXPECT_EQ(s.state(), 278782409583894u);
}

TEST(Context, DrawCounts) {
    const Context none;
    const Context two = with_variables(2);
    for (int bound : {0, 1, 2}) {
        // A bound below 3 takes no uniform real: a generator whose first output is a leaf id
        // returns after exactly one step.
        Context only_leaf;
        only_leaf.allowed_ops = {op::INTEGER};
        // `start` keeps the state before the draw, so steps_between can count the steps spent.
        Rand48 g(7), start = g;
        EXPECT_EQ(only_leaf.random_op_id(bound, g), op::INTEGER);
        EXPECT_EQ(steps_between(start, g), 1) << bound;
    }
    Context only_leaf;
    only_leaf.allowed_ops = {op::INTEGER};
    Rand48 g(7), start = g;
    only_leaf.random_op_id(3, g);
    // With bound 3 a second step is taken, so the count rises from 1 to 2.
    EXPECT_EQ(steps_between(start, g), 2);

    Op o;
    Rand48 a(3), a0 = a;
    none.random_value(o, op::SIN, a);
    EXPECT_EQ(o.id, op::SIN);
    EXPECT_EQ(o.variable, 0);
    // Drawing the value of SIN on a context without variables takes 3 steps and leaves `variable`
    // at 0.
    EXPECT_EQ(steps_between(a0, a), 3);
    Rand48 b(3), b0 = b;
    two.random_value(o, op::VARIABLE, b);
    // VARIABLE with two variables takes one step more than SIN, for the index that must stay below
    // 2.
    EXPECT_EQ(steps_between(b0, b), 4);
    EXPECT_LT(o.variable, 2);
}

TEST(Context, DrawsRespectListsAndDefaultSet) {
    Context listed = with_variables(0);
    listed.allowed_ops = {op::CONSTANT, op::ADD};
    Rand48 g(11);
    std::set<int> seen;
    for (int i = 0; i < 200; ++i) seen.insert(listed.random_op_id(5, g));
    // 200 draws reach exactly the two listed ids and nothing else.
    EXPECT_EQ(seen, (std::set<int>{0, 3}));

    Context no_vars;
    // VARIABLE is listed but there are no variables, so neither draw may return it.
    no_vars.allowed_ops = {op::VARIABLE, op::INTEGER, op::SIN};
    for (int i = 0; i < 200; ++i) {
        EXPECT_NE(no_vars.random_op_id(5, g), op::VARIABLE);
        EXPECT_NE(no_vars.random_op(1, g).id, op::VARIABLE);
    }

    const Context defaults = with_variables(2);
    for (int i = 0; i < 2000; ++i) {
        const int id = defaults.random_op(3, g).id;
        EXPECT_TRUE(op::is_default_draw(id)) << id;
        const int leaf = defaults.random_op_id(1, g);
        // Bound 1 yields only leaves from the default set, and random_op with that bound yields
        // nothing above arity 1.
        EXPECT_TRUE(op::is_default_draw(leaf) && op::is_leaf(leaf)) << leaf;
        EXPECT_LE(op::arity(defaults.random_op(1, g).id), 1);
    }
}

TEST(Context, ImpossibleListsAreReportedWithoutDrawing) {
    Context no_leaf;
    no_leaf.allowed_ops = {op::ADD, op::SIN};
    Context only_variable;
    only_variable.allowed_ops = {op::VARIABLE};
    Context binary_only;
    binary_only.allowed_ops = {op::ADD};
    struct Case {
        const Context* ctx;
        bool op_id;  // random_op_id, else random_op
        int bound;
    };
    const Context defaults;
    // Bound -1 cannot be served even by the default set.
    const Case cases[] = {
        {&no_leaf, true, 5},       {&no_leaf, true, 2},    {&only_variable, true, 3},
        {&only_variable, false, 3}, {&binary_only, false, 1}, {&defaults, true, -1},
        {&defaults, false, -1},
    };
    for (const Case& k : cases) {
        Rand48 g(5), start = g;
        if (k.op_id) {
            EXPECT_FALSE(k.ctx->can_draw_op_id(k.bound));
            EXPECT_THROW(k.ctx->random_op_id(k.bound, g), std::invalid_argument);
        } else {
            EXPECT_FALSE(k.ctx->can_draw_op(k.bound));
            EXPECT_THROW(k.ctx->random_op(k.bound, g), std::invalid_argument);
        }
        // Every refusal must leave the generator unchanged, so the sequence of later draws does
        // not shift.
        EXPECT_EQ(g, start);
    }
    // A list without leaves still serves random_op.
    Rand48 g(5);
    // random_op can be served at bound 2 by a unary op, even though the list has no leaf.
    EXPECT_TRUE(no_leaf.can_draw_op(2));
    EXPECT_EQ(op::arity(no_leaf.random_op(2, g).id) > 0, true);
    Context with_var = with_variables(1);
    with_var.allowed_ops = {op::VARIABLE};
    // Once a variable exists, a list holding only VARIABLE can be drawn from.
    EXPECT_EQ(with_var.random_op_id(3, g), op::VARIABLE);
}

TEST(Context, RandomValueRoundsFarIntegersToIntMin) {
    // From this state the second output is 0: the integer's Cauchy draw is 20 tan(-pi/2), far
    // beyond the int range.
    Rand48 g;
    g.set_state(120305458776662u);
    Op o;
    Context().random_value(o, op::INTEGER, g);
    // An integer draw outside the int32 range is stored as the int32 minimum.
    EXPECT_EQ(o.integer, std::numeric_limits<std::int32_t>::min());
}

TEST(Context, Complexity) {
    Context ctx;
    const Expression sum3 = node(op::ADD, {var(0), var(1), var(2)});
    // The tree counts its four nodes.
    EXPECT_EQ(ctx.complexity(sum3), 4.0);
    Bytecode code;
    code.encode(sum3);
    EXPECT_EQ(ctx.bytecode_complexity(code), 5.0);
    EXPECT_EQ(ctx.instruction_complexity(code, 2), 3.0);
    EXPECT_EQ(ctx.bytecode_complexity(Bytecode()), 0.0);

    ctx.weights[op::ADD] = 2.5;
    ctx.weights[op::VARIABLE] = 0.5;
    // The weights change bytecode complexity, from 5 to 6.5, but the tree complexity stays 4.
    EXPECT_EQ(ctx.complexity(sum3), 4.0);
    EXPECT_EQ(ctx.bytecode_complexity(code), 6.5);

    // Every instruction uses the previous one twice: 2^31 uses of instruction 0, summed per
    // instruction once.
    Bytecode chain;
    chain.ops.push_back(RegisterOp(Op::var(0)));
    for (int i = 1; i < 32; ++i) chain.ops.push_back(RegisterOp(Op(op::ADD), i - 1, i - 1));
    Context unit;
    // Counting per instruction stays linear here, and the 2^32 - 1 total shows that no 32-bit
    // count wraps.
    EXPECT_EQ(unit.bytecode_complexity(chain), 4294967295.0);  // 2^32 - 1 nodes
    Bytecode long_chain;
    long_chain.ops.push_back(RegisterOp(Op::var(0)));
    for (int i = 1; i < 300; ++i) long_chain.ops.push_back(RegisterOp(Op(op::NEGATE), i - 1));
    // Each instruction is used once, so 300 instructions give 300.
    EXPECT_EQ(unit.bytecode_complexity(long_chain), 300.0);
}
