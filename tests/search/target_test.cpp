/*
 * Tests set_target on Settings whose main context holds y, x and z in columns 0 to 2. A target
 * containing CALL ops sets the equation count from the largest call index, gives each equation a
 * context and a function-options record, and names each equation's argument slots from the
 * arguments of a call to it. An empty returned string means success, while a refused target keeps
 * the old target and adds no contexts. apply_function_options turns the function-options records
 * into each context's allowed operators and weights.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "search/settings.hpp"

using evo::Settings;
using math::Expression;
using math::Op;

namespace {
// The arguments become the call's children, and index selects the equation.
Expression call(int equation, std::vector<Expression> args) {
    Op o(math::op::CALL);
    o.index = equation;
    return Expression(o, std::move(args));
}
Expression var(int v) { return Expression(Op::var(v)); }
Expression equate(Expression a, Expression b) {
    return Expression(Op(math::op::EQUATION_EQUAL), {std::move(a), std::move(b)});
}

// Variables y, x, z read columns 0, 1, 2.
Settings three_variables() {
    Settings s;
    // Passing the current variable_count as the column gives each new name the next column.
    for (const char* n : {"y", "x", "z"}) s.context.add_variable(n, s.context.variable_count);
    return s;
}
}  // namespace

TEST(Target, ArgumentSlotsAreNamedByWhatTheTargetPasses) {
    Settings s = three_variables();
    const Expression log_x(Op(math::op::LOG), {var(1)});
    EXPECT_EQ(s.set_target(equate(var(0), call(0, {var(1), var(2), log_x}))), "");
    EXPECT_EQ(s.context.equation_count, 1);
    ASSERT_EQ(s.context.equation_contexts.size(), 1u);
    ASSERT_EQ(s.function_options.size(), 1u);
    const math::Context& e = s.context.equation_contexts[0];
    // A plain variable argument lends its name and column; any other expression gets its text in
    // quotes and column -1.
    EXPECT_EQ(e.variable_names, (std::vector<std::string>{"x", "z", "\"log(x)\""}));
    EXPECT_EQ(e.columns, (std::vector<std::int32_t>{1, 2, -1}));
    EXPECT_EQ(e.variable_count, 3);
    EXPECT_GE(e.column_count(), 3);
}

TEST(Target, ColumnNumbersNearTheIntLimit) {
    Settings s = three_variables();
    // Variable index 2147483647 lies past the main context, so the slot is named "_" followed by
    // the number, and the number is taken as the column.
    ASSERT_EQ(s.set_target(call(0, {var(2147483647)})), "");
    const math::Context& e = s.context.equation_contexts[0];
    EXPECT_EQ(e.variable_names, (std::vector<std::string>{"_2147483647"}));
    EXPECT_EQ(e.columns, (std::vector<std::int32_t>{2147483647}));
    // The column count stays at the int maximum rather than one past the column.
    EXPECT_EQ(e.column_count(), 2147483647);
}

TEST(Target, EquationCountFromTheLargestCall) {
    Settings s = three_variables();
    // Calls of equations 0 and 2; equation 2 called twice with different argument counts.
    const Expression t(Op(math::op::ADD), {call(0, {var(1)}), call(2, {var(2)}), call(2, {var(1), var(0)}),
                                           call(-4, {var(0)})});
    ASSERT_EQ(s.set_target(t), "");
    // Indices 0 and 2 give 2 + 1 = 3 equations; the negative index of call(-4) adds none.
    EXPECT_EQ(s.context.equation_count, 3);
    ASSERT_EQ(s.context.equation_contexts.size(), 3u);
    EXPECT_EQ(s.function_options.size(), 3u);
    EXPECT_EQ(s.context.equation_contexts[0].variable_names, (std::vector<std::string>{"x"}));
    // Equation 1 is never called, so its context has no slots.
    EXPECT_EQ(s.context.equation_contexts[1].variable_count, 0);
    // The last call has the longest argument list: its arguments name the slots.
    EXPECT_EQ(s.context.equation_contexts[2].variable_names, (std::vector<std::string>{"x", "y"}));

    // A shorter last call leaves numbered slots, columns still from its arguments.
    ASSERT_EQ(s.set_target(Expression(Op(math::op::ADD), {call(0, {var(1), var(0)}), call(0, {var(2)})})), "");
    // The slot count comes from the longest call, but the names come from the last call, which
    // passes only var(2): the slots get numbered names, column 2 from var(2) and -1 for the slot
    // it leaves unfilled.
    EXPECT_EQ(s.context.equation_contexts[0].variable_names, (std::vector<std::string>{"_0", "_1"}));
    EXPECT_EQ(s.context.equation_contexts[0].columns, (std::vector<std::int32_t>{2, -1}));
}

TEST(Target, WithoutCallsOnlyTheTargetChanges) {
    Settings s = three_variables();
    s.raw_data.series.emplace_back(5, 3);
    ASSERT_EQ(s.set_target(var(1)), "");
    EXPECT_EQ(s.target, var(1));
    // Without calls only the target changes: no options or contexts are sized, and the raw series
    // is not prepared into working_data.
    EXPECT_TRUE(s.function_options.empty());
    EXPECT_TRUE(s.context.equation_contexts.empty());
    EXPECT_TRUE(s.working_data.series.empty());  // nothing was prepared
}

TEST(Target, HugeEquationIndicesAreRefused) {
    // Indices from 1000 up are refused with an error message; 999 still passes and gives 1000
    // equations.
    for (int index : {1000, 100000000, 2147483647}) {
        Settings s = three_variables();
        const std::string error = s.set_target(equate(var(0), call(index, {var(1)})));
        EXPECT_NE(error, "") << index;
        EXPECT_TRUE(s.context.equation_contexts.empty());
        // The default target's op value is NaN, so NaN here shows that the old target was kept.
        EXPECT_TRUE(std::isnan(s.target.op.value));  // the old target stays
    }
    Settings s = three_variables();
    EXPECT_EQ(s.set_target(call(999, {})), "");
    EXPECT_EQ(s.context.equation_count, 1000);
}

TEST(Target, FunctionOptionsAreSizedFromTheFirstRecord) {
    Settings s = three_variables();
    s.function_options.resize(1);
    s.function_options[0].ops[math::op::TANH] = {true, 6.5};
    s.context.equation_contexts.resize(1);
    s.context.equation_contexts[0].history_rows = 4;
    // New function-options records copy record 0, so equations 1 and 2 get its enabled TANH, and
    // every context takes the weight 6.5 from its record.
    ASSERT_EQ(s.set_target(call(2, {})), "");
    ASSERT_EQ(s.function_options.size(), 3u);
    for (const auto& f : s.function_options) EXPECT_TRUE(f.ops[math::op::TANH].enabled);
    for (const auto& c : s.context.equation_contexts) EXPECT_EQ(c.weights[math::op::TANH], 6.5);

    Settings fresh = three_variables();
    ASSERT_EQ(fresh.set_target(call(2, {})), "");
    ASSERT_EQ(fresh.function_options.size(), 3u);
    // With no record to copy, the defaults apply, where DIVIDE weighs 2.0.
    EXPECT_EQ(fresh.function_options[2].ops[math::op::DIVIDE].weight, 2.0);
}

TEST(Target, FunctionOptionsBecomeAllowedOperatorsAndWeights) {
    Settings s = three_variables();
    s.function_options.resize(2);
    // All 83 operators are disabled, at weight 1.5.
    s.function_options[0].ops.assign(83, evo::Op_options{false, 1.5});
    s.function_options[1].ops[math::op::EXP] = {true, 7.0};
    ASSERT_EQ(s.set_target(call(1, {})), "");
    const auto& e0 = s.context.equation_contexts[0];
    const auto& e1 = s.context.equation_contexts[1];
    EXPECT_TRUE(e0.allowed_ops.empty());  // random generation reads this as the default set
    EXPECT_EQ(e0.weights, std::vector<double>(83, 1.5));
    using namespace math::op;
    // Record 1 enables the eight operators that are on by default, plus EXP.
    const std::vector<OP_ID> expected{CONSTANT, VARIABLE, ADD, SUBTRACT, MULTIPLY, DIVIDE, SIN, COS, EXP};
    EXPECT_EQ(e1.allowed_ops, expected);
    EXPECT_EQ(e1.weights[EXP], 7.0);
    EXPECT_EQ(s.context.weights[EXP], 7.0);  // the main context takes the last equation's weights
    EXPECT_EQ(s.context.allowed_ops, expected);

    // Applying again neither grows the main list nor keeps operators no longer enabled.
    s.function_options[1].ops[EXP].enabled = false;
    s.apply_function_options();
    EXPECT_EQ(s.context.allowed_ops, std::vector<OP_ID>(expected.begin(), expected.end() - 1));
}
