/*
 * Tests expressions that call the solution's equations through the scalar row evaluator: how
 * arguments bind to variables, the index checks, use of the callee's own context, cycle detection,
 * inline expansion, and the structure queries VARIABLES, CONSTANTS, COMPLEXITY and CONTAINS.
 * Fixture builds a six-row, four-column series, encodes each given expression as an equation and
 * gives each equation a sub-context that shares the caller's columns. Tests copy a fixture and
 * reduce one bound at a time (equation count, sub-context list, code) to show that each check
 * yields NaN on its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using namespace math::test_trees;

const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Four columns; column j holds 10 * j + row at rows 0 .. 5. The context has one sub-context per
// equation of the solution it is given.
struct Fixture {
    Data_set data;
    Context context;
    evo::Solution solution;
    // Each expression is encoded as register code and its used flags are updated before it is
    // stored. Its sub-context has four variables and the caller's column list, and equation_count
    // is set once all equations are in. Column j at row r holds 10 * j + r, so column 3 at row 2
    // holds 32.
    explicit Fixture(const std::vector<Expression>& equations) {
        Data_series s;
        s.columns.resize(6, 4);
        for (int j = 0; j < 4; ++j)
            for (int r = 0; r < 6; ++r) s.columns(static_cast<std::size_t>(r), static_cast<std::size_t>(j)) = 10.0 * j + r;
        data.series.push_back(s);
        for (int j = 0; j < 4; ++j) context.add_variable("x" + std::to_string(j), j);
        for (const Expression& e : equations) {
            evo::Solution_equation eq;
            eq.code.encode(e);
            eq.update_used();
            solution.equations.push_back(eq);
            Context sub;
            sub.variable_count = 4;
            // Copies the caller's column list as it stands after the four add_variable calls.
            sub.columns = context.columns;
            context.equation_contexts.push_back(sub);
        }
        context.equation_count = static_cast<int>(equations.size());
    }
    // Evaluates e at row r of series 0 through evaluate_row, with the solution passed by pointer
    // and the delay passed on unchanged.
    double row(const Expression& e, int r, int delay = 0) const {
        return e.evaluate_row(data, 0, r, Row_ref{&data.series[0], r}, context, &solution, delay);
    }
};

// An expected NaN accepts any NaN. Otherwise the values must compare equal, so 0.0 and -0.0 count
// as equal here.
void expect_value(double got, double expected, const std::string& what) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
    else
        EXPECT_EQ(got, expected) << what;
}
}  // namespace

TEST(EquationCalls, ExpandedCallsInTheRowEvaluator) {
    // Equation 0: x0 * x1 + x2; equation 1: f_0 of its own first variable, x3 and 2.
    Fixture f({add(mul(x(0), x(1)), x(2)), x(1)});
    struct Case {
        const char* what;
        Expression e;
        int row, delay;
        double expected;
    };
    // Equation 0 is x0 * x1 + x2 and equation 1 is x1. f_0(x3, 5) at row 2 binds x0 = 32 and x1 =
    // 5, and x2, which has no argument, reads column 2: 32 * 5 + 22. With a delay of 1 the same
    // reads come from row 1. Nested: f_1(9, 4) gives 4, then f_0(4, 2, 1) gives 4 * 2 + 1 = 9.
    // Index 2 and index -1 lie outside the two equations.
    const std::vector<Case> cases{
        {"f_0(x3, 5) reads data column 2 for x2", call(0, {x(3), c(5)}), 2, 0, 32 * 5 + 22},
        {"the same at delay offset 1", call(0, {x(3), c(5)}), 2, 1, 31 * 5 + 21},
        {"f_0() reads the data columns", call(0), 3, 0, 3 * 13 + 23},
        {"nested arguments", call(0, {call(1, {c(9), c(4)}), c(2), c(1)}), 0, 0, 9},
        {"f_2 with two equations", call(2, {c(1)}), 0, 0, nan_},
        {"f_-1", call(-1, {c(1)}), 0, 0, nan_},
    };
    for (const Case& k : cases) expect_value(f.row(k.e, k.row, k.delay), k.expected, k.what);
    // Without a solution pointer there is no equation to run, so the call yields NaN.
    EXPECT_TRUE(std::isnan(call(0, {c(1)}).evaluate_row(f.data, 0, 0, Row_ref{&f.data.series[0], 0}, f.context,
                                                         nullptr, 0)));

    // Indices are checked against the solution, the context's equation count and its list.
    Fixture fewer = f;
    fewer.context.equation_count = 1;
    EXPECT_TRUE(std::isnan(fewer.row(call(1, {c(1), c(2)}), 0)));
    Fixture short_list = f;
    // With only one sub-context left, call 1 is NaN, while call 0 is still within every bound and
    // gives 1 * 2 + 3 = 5.
    short_list.context.equation_contexts.pop_back();
    EXPECT_TRUE(std::isnan(short_list.row(call(1, {c(1), c(2)}), 0)));
    EXPECT_EQ(short_list.row(call(0, {c(1), c(2), c(3)}), 0), 5.0);
    Fixture empty_code = f;
    // Equation 0 now has no ops left to run, so the call is NaN.
    empty_code.solution.equations[0].code.ops.clear();
    empty_code.solution.equations[0].used.clear();
    EXPECT_TRUE(std::isnan(empty_code.row(call(0, {c(1), c(2), c(3)}), 0)));
}

// SMA_COLUMN with integer 2 on column index 1. Through the callee, at row 3 it averages column 1
// over rows 2 and 3: (12 + 13) / 2 = 12.5.
TEST(EquationCalls, ExpandedCallUsesTheCalledEquationsContext) {
    Op sma(op::SMA_COLUMN);
    sma.integer = 2;
    sma.index = 1;
    Fixture f({Expression(sma)});
    // The caller keeps no history rows, so its own column windows are NaN; the callee keeps 10.
    f.context.history_rows = 0;
    f.context.equation_contexts[0].history_rows = 10;
    EXPECT_TRUE(std::isnan(f.row(Expression(sma), 3)));
    EXPECT_EQ(f.row(call(0), 3), 12.5);
}

// Equation 3 is f_4() + x0 and equation 4 is x0. f_3(7) binds x0 = 7, and f_4(), which gets no
// argument, reads data column 0 at row 2: 2 + 7 = 9.
TEST(EquationCalls, CyclesAreNaNAndTerminate) {
    // 0 calls itself twice, 1 and 2 call each other, 3 calls 4 which is plain.
    Fixture f({add(call(0, {}), call(0, {})), call(2), add(call(1), c(1)), add(call(4), x(0)), x(0)});
    for (int i : {0, 1, 2}) EXPECT_TRUE(std::isnan(f.row(call(i, {c(1)}), 2))) << i;
    EXPECT_EQ(f.row(call(3, {c(7)}), 2), 9.0);
    // A cycle through a statistic over all rows, which re-enters the evaluator at every row.
    Fixture through_mean({node(op::MEAN, {call(0)}), node(op::MEAN, {call(2)}), x(0)});
    EXPECT_TRUE(std::isnan(through_mean.row(call(0), 2)));
    EXPECT_EQ(through_mean.row(call(1), 2), 2.5);
    // Calls nested in arguments are no cycle.
    EXPECT_EQ(f.row(call(4, {call(4, {call(4, {c(5)})})}), 2), 5.0);
    EXPECT_EQ(f.row(call(3, {call(3, {c(5)})}), 2), 9.0);
}

TEST(EquationCalls, InlineCalls) {
    // Equation 0: x0 + f_1(); equation 1: x0 * 2.
    Fixture f({add(x(0), call(1)), mul(x(0), c(2))});
    // Expected result: f_1(x3) becomes x3 * 2, which then binds to x0 in the body of equation 0.
    Expression e = call(0, {call(1, {x(3)})});
    e.inline_calls(f.solution, f.context);
    // f_1 is expanded first and put in as argument 0; the call inside the body of 0 stays.
    EXPECT_EQ(e, add(mul(x(3), c(2)), call(1)));

    // Index 5 is past the two equations, so neither the call nor its parent changes.
    Expression unchanged = node(op::SIN, {call(5, {x(1)})});
    const Expression before = unchanged;
    unchanged.inline_calls(f.solution, f.context);
    EXPECT_EQ(unchanged, before);
    Fixture no_equations = f;
    // With equation_count 0 no call is expanded, although the solution still holds both equations.
    no_equations.context.equation_count = 0;
    Expression kept = call(0, {x(1)});
    kept.inline_calls(no_equations.solution, no_equations.context);
    EXPECT_EQ(kept, call(0, {x(1)}));
    Fixture empty_code = f;
    // A callee with empty code is left as a call.
    empty_code.solution.equations[1].code.ops.clear();
    Expression empty_call = call(1, {x(1)});
    empty_call.inline_calls(empty_code.solution, empty_code.context);
    EXPECT_EQ(empty_call, call(1, {x(1)}));
}

// variable_count 3 places x5 outside the variables. Setting the SIN weight to 4 gives sin(x0) a
// complexity of 4 + 1 = 5, the same 1 that the leaf x0 adds in the bad-id case.
TEST(EquationCalls, StructureQueries) {
    Fixture f({mul(x(0), x(1))});
    f.context.variable_count = 3;
    f.context.weights[op::SIN] = 4.0;
    const Expression sum = add(mul(x(2), x(2)), x(0));
    Expression nan_leaf = c(nan_);
    struct Case {
        const char* what;
        Expression e;
        double expected;
    };
    const std::vector<Case> cases{
        {"variables of x2 * x2 + x0", node(op::VARIABLES, {sum}), 2},
        {"variables of x5 with 3 variables", node(op::VARIABLES, {x(5)}), 0},
        {"variables of a constant", node(op::VARIABLES, {c(1)}), 0},
        {"variables of x1", node(op::VARIABLES, {x(1)}), 1},
        {"variables through a call", node(op::VARIABLES, {call(0, {x(0), x(2)})}), 2},
        {"constants of 2 * x0 + 3.5", node(op::CONSTANTS, {add(mul(c(2), x(0)), c(3.5))}), 2},
        {"complexity of sin(x0)", node(op::COMPLEXITY, {node(op::SIN, {x(0)})}), 5},
        {"ids outside the table weigh nothing", node(op::COMPLEXITY, {node(90, {x(0)}), node(-4)}), 1},
        {"contains x0 + 1", node(op::CONTAINS, {node(op::SIN, {add(x(0), c(1))}), add(x(0), c(1))}), 1},
        {"contains x0 + 2", node(op::CONTAINS, {node(op::SIN, {add(x(0), c(1))}), add(x(0), c(2))}), 0},
        {"a NaN constant contains a NaN constant", node(op::CONTAINS, {nan_leaf, nan_leaf}), 1},
        {"contains through a call", node(op::CONTAINS, {call(0, {x(0), x(1)}), mul(x(0), x(1))}), 1},
        {"contains_op with cos(x1)", node(op::CONTAINS_OP, {node(op::SIN, {x(0)}), node(op::COS, {x(1)})}), 0},
        {"contains_op with sin(x7)", node(op::CONTAINS_OP, {node(op::SIN, {x(0)}), node(op::SIN, {x(7)})}), 1},
        {"contains without pattern", node(op::CONTAINS, {x(0)}), nan_},
        {"variables without argument", node(op::VARIABLES), nan_},
    };
    // Every case is checked at row 1 and again at row 4 with delay 3. None of these queries
    // depends on the row, so both must agree.
    for (const Case& k : cases) {
        expect_value(f.row(k.e, 1), k.expected, k.what);
        expect_value(f.row(k.e, 4, 3), k.expected, std::string("another row: ") + k.what);
    }
    // A variable count that the client set near the int limit costs nothing extra.
    f.context.variable_count = std::numeric_limits<int>::max();
    // x7 and x70000 count as two distinct variables once the count exceeds them both.
    EXPECT_EQ(f.row(node(op::VARIABLES, {add(x(7), x(70000))}), 1), 2.0);
}

TEST(EquationCalls, StructuralPredicates) {
    struct Pointwise {
        int id;
        bool expected;
    };
    // Expected is_pointwise results for a fixed list of ids, -1 among them.
    for (const Pointwise& p : std::vector<Pointwise>{{45, true}, {47, false}, {83, false}, {-1, false}, {21, false},
                                                     {22, false}, {55, true}, {56, false}, {69, false}, {74, true},
                                                     {77, false}, {78, true}})
        EXPECT_EQ(op::is_pointwise(p.id), p.expected) << p.id;

    evo::Solution_equation eq;
    eq.code.encode(add(x(1), x(2)));
    eq.update_used();
    EXPECT_TRUE(eq.uses_variable(1));
    EXPECT_FALSE(eq.uses_variable(0));
    // uses_variable consults the used flags and not just the code: once the flag is cleared, x1 no
    // longer counts.
    eq.used[0] = 0;  // the leaf of x1
    EXPECT_FALSE(eq.uses_variable(1));
}
