/*
 * Checks Expression::apply_op, which evaluates one node from up to three ready argument values,
 * against a table of special inputs for every operator id, and checks where variable reads take
 * their values from. special_values lists Case rows. SpecialValuesOfEveryOperator runs each row at
 * row 3 of a Fixture and records the ids it saw. It then requires a row for every id from 0 to
 * OP_COUNT - 1. VariableSourcesReadOnlyInsideTheirRange calls the overloads that read variables
 * from a vector or from call arguments instead of from the data set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"

using namespace math;

namespace {
const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const double pi = 3.14159265358979323846;

// Takes a raw int, not an op::OP_ID, so the table can also hold ids such as -1 or 1000. integer
// and index default to 0; the window cases set integer, for example DELAY_COLUMN with 3.
Op make(int id, int integer = 0, int index = 0) {
    Op o(static_cast<op::OP_ID>(id));
    o.integer = integer;
    o.index = index;
    return o;
}

// One apply_op call. The three argument slots are always passed, and the helpers below fill the
// slots an operator does not take with NaN.
struct Case {
    Op op;
    double a0, a1, a2;
    double expected;
    double tolerance;  // 0: the same double, sign of zero and NaN included
};

// The exact forms compare with tolerance 0, so expect_same also checks the sign of zero. Each
// overload fills the slots it is not given with NaN.
Case exact(Op o, double a0, double a1, double a2, double e) { return {o, a0, a1, a2, e, 0.0}; }
Case exact(int id, double a0, double e) { return {make(id), a0, nan_, nan_, e, 0.0}; }
Case exact(int id, double a0, double a1, double e) { return {make(id), a0, a1, nan_, e, 0.0}; }
Case exact(int id, double a0, double a1, double a2, double e) { return {make(id), a0, a1, a2, e, 0.0}; }
// Tolerance 1e-13 is for results checked against constants built from pi or sqrt, such as
// SIN(pi/2) = 1 or FACTORIAL(0.5) = sqrt(pi)/2. Unlike the exact forms, the second slot is passed
// explicitly.
Case near(int id, double a0, double a1, double e) { return {make(id), a0, a1, nan_, e, 1e-13}; }

// One series: column 0 holds 1, 2, 3, 4 and column 1 holds 10, 20, 30, 40; both are variables
// of the context, which keeps 10 history rows. Every case runs at row 3.
struct Fixture {
    Data_set data;
    Context context;
    Fixture() {
        Data_series s;
        // Four rows by two columns, filled through columns(row, column).
        s.columns.resize(4, 2);
        for (int r = 0; r < 4; ++r) {
            s.columns(static_cast<std::size_t>(r), 0) = r + 1;
            s.columns(static_cast<std::size_t>(r), 1) = 10.0 * (r + 1);
        }
        data.series.push_back(s);
        context.add_variable("x", 0);
        context.add_variable("y", 1);
        context.history_rows = 10;
    }
};

// Accepts any NaN when a NaN is expected, whatever its sign or payload. Uses EXPECT_NEAR when a
// tolerance is given. Otherwise it needs exact equality.
void expect_same(double got, double expected, double tolerance, const std::string& what) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
    } else if (tolerance > 0) {
        EXPECT_NEAR(got, expected, tolerance) << what;
    } else {
        EXPECT_EQ(got, expected) << what;
        // Needed because 0.0 == -0.0 is true: without the signbit check, NEGATE(0) giving 0.0
        // instead of -0.0 would pass.
        EXPECT_EQ(std::signbit(got), std::signbit(expected)) << what << " sign of " << got;
    }
}

std::vector<Case> special_values() {
    const double below_half = 0.49999999999999994;  // 0.5 - 2^-54
    // The largest double below 1; the ATANH rows expect inf for it and -inf for its negation.
    const double below_one = 1.0 - std::ldexp(1.0, -53);
    // Variable ops with indices 1, -1 and 2. With the two variables x and y, only index 1 is in
    // range. It reads column 1 at row 3, which is 10 * 4 = 40. The other two expect NaN.
    Op var1 = make(op::VARIABLE), var_neg = make(op::VARIABLE), var_out = make(op::VARIABLE);
    var1.variable = 1;
    var_neg.variable = -1;
    var_out.variable = 2;
    // Worked window values at row 3, where column 0 holds 1, 2, 3, 4. DELAY_COLUMN 3 reads row 0,
    // giving 1, and DELAY_COLUMN 0 gives 4. SMA_COLUMN 3 averages 2, 3, 4 to get 3, and SMM_COLUMN
    // 3 expects 3. WMA_COLUMN 3 weights 4, 3, 2 by 3, 2, 1: (12 + 6 + 2) / 6 = 20/6. The four raw
    // ids in the last rows expect NaN. The coverage loop only looks at 0..OP_COUNT - 1.
    return {
        exact(Op::constant(2.5), nan_, nan_, nan_, 2.5),
        exact(Op::constant(-0.0), 1, 2, 3, -0.0),
        exact(Op::integer_constant(-7), nan_, nan_, nan_, -7.0),
        exact(var1, nan_, nan_, nan_, 40.0),
        exact(var_neg, nan_, nan_, nan_, nan_),
        exact(var_out, nan_, nan_, nan_, nan_),
        exact(op::ADD, 1, 2, 3), exact(op::ADD, inf, -inf, nan_),
        exact(op::SUBTRACT, 1, 3, -2), exact(op::SUBTRACT, inf, inf, nan_),
        exact(op::MULTIPLY, 0, inf, nan_), exact(op::MULTIPLY, -2, 3, -6),
        exact(op::DIVIDE, 1, 0, inf), exact(op::DIVIDE, -1, 0, -inf), exact(op::DIVIDE, 1, -0.0, -inf),
        exact(op::DIVIDE, 0, 0, nan_), exact(op::DIVIDE, 7, 2, 3.5),
        exact(op::SIN, inf, nan_), exact(op::SIN, -0.0, -0.0), near(op::SIN, pi / 2, nan_, 1),
        exact(op::COS, -inf, nan_), exact(op::COS, 0, 1),
        exact(op::TAN, inf, nan_), exact(op::TAN, 0, 0),
        exact(op::NEGATE, 0, -0.0), exact(op::NEGATE, -3, 3), exact(op::NEGATE, nan_, nan_),
        exact(op::FACTORIAL, -1, nan_), exact(op::FACTORIAL, -2, nan_), exact(op::FACTORIAL, -inf, nan_),
        exact(op::FACTORIAL, nan_, nan_), exact(op::FACTORIAL, 200, inf), exact(op::FACTORIAL, 1e300, inf),
        exact(op::FACTORIAL, 4, 24), exact(op::FACTORIAL, 0, 1), near(op::FACTORIAL, 0.5, nan_, std::sqrt(pi) / 2),
        near(op::FACTORIAL, -1.5, nan_, -2 * std::sqrt(pi)),
        exact(op::POW, nan_, 0, 1), exact(op::POW, 1, nan_, 1), exact(op::POW, -8, 1.0 / 3, nan_),
        exact(op::POW, -0.0, -1, -inf), exact(op::POW, -0.0, -2, inf), exact(op::POW, 0, -3, inf),
        exact(op::POW, 2, 10, 1024), exact(op::POW, -2, 3, -8),
        exact(op::EXP, 1000, inf), exact(op::EXP, -inf, 0), exact(op::EXP, 0, 1),
        exact(op::LOG, 0, -inf), exact(op::LOG, -0.0, -inf), exact(op::LOG, -1, nan_), exact(op::LOG, 1, 0),
        exact(op::ABS, -3, 3), exact(op::ABS, -inf, inf), exact(op::ABS, nan_, nan_), exact(op::ABS, -0.0, 0),
        exact(op::IF, nan_, 5, 7, 7), exact(op::IF, 0, 5, 7, 7), exact(op::IF, -0.0, 5, 7, 7),
        exact(op::IF, 2, nan_, 7, nan_), exact(op::IF, 2, 5, 7, 5), exact(op::IF, -1, 5, nan_, nan_),
        exact(op::EQUAL, nan_, nan_, nan_), exact(op::EQUAL, 0, -0.0, 1), exact(op::EQUAL, 1, 2, 0),
        exact(op::EQUAL, inf, inf, 1),
        exact(op::EQUATION_EQUAL, nan_, 1, nan_), exact(op::EQUATION_EQUAL, 2, 2, 1),
        exact(op::EQUATION_EQUAL, 2, 3, 0),
        exact(op::CUSTOM0, nan_, 0), exact(op::CUSTOM1, 5, 0),
        exact(op::CUSTOM2, 1, 2, 0), exact(op::CUSTOM3, nan_, nan_, nan_, 0),
        exact(op::CALL, 1, 2, nan_), exact(op::D, 1, nan_),
        exact(op::LOGISTIC, -1000, 0), exact(op::LOGISTIC, 1000, 1), exact(op::LOGISTIC, 0, 0.5),
        exact(op::LOGISTIC, nan_, nan_),
        exact(op::STEP, 0, 0), exact(op::STEP, -0.0, 0), exact(op::STEP, 1e-300, 1), exact(op::STEP, nan_, nan_),
        exact(op::SGN, -0.0, 0), exact(op::SGN, nan_, nan_), exact(op::SGN, -inf, -1), exact(op::SGN, 3, 1),
        exact(op::GAUSS, 0, 1), exact(op::GAUSS, inf, 0), exact(op::GAUSS, nan_, nan_),
        exact(op::MIN, 0, -0.0, -0.0), exact(op::MIN, -0.0, 0, 0), exact(op::MIN, nan_, 1, nan_),
        exact(op::MIN, 1, nan_, nan_), exact(op::MIN, -inf, 1, -inf),
        exact(op::MAX, nan_, 1, nan_), exact(op::MAX, 0, -0.0, -0.0), exact(op::MAX, 1, 2, 2),
        exact(op::MOD, 5, 0, nan_), exact(op::MOD, -7, 3, -1), exact(op::MOD, inf, 2, nan_),
        exact(op::MOD, 5, inf, 5), exact(op::MOD, -0.0, 3, -0.0), exact(op::MOD, 7.5, -2, 1.5),
        exact(op::FLOOR, -0.5, -1), exact(op::FLOOR, nan_, nan_), exact(op::FLOOR, -inf, -inf),
        exact(op::CEIL, -0.5, -0.0), exact(op::CEIL, 1e300, 1e300),
        exact(op::ROUND, 2.5, 3), exact(op::ROUND, -2.5, -3), exact(op::ROUND, below_half, 1),
        exact(op::ROUND, -below_half, -1), exact(op::ROUND, nan_, nan_), exact(op::ROUND, 1e300, 1e300),
        exact(op::ROUND, -1e300, -1e300), exact(op::ROUND, inf, inf), exact(op::ROUND, 0.4, 0),
        exact(op::LESS, nan_, 1, nan_), exact(op::LESS, 1, 2, 1), exact(op::LESS, -inf, -inf, 0),
        exact(op::LESS_OR_EQUAL, 1, nan_, nan_), exact(op::LESS_OR_EQUAL, 2, 2, 1),
        exact(op::GREATER, nan_, nan_, nan_), exact(op::GREATER, inf, 1e308, 1), exact(op::GREATER, 0, -0.0, 0),
        exact(op::GREATER_OR_EQUAL, 1, nan_, nan_), exact(op::GREATER_OR_EQUAL, 0, -0.0, 1),
        exact(op::AND, 1, nan_, nan_), exact(op::AND, 1, 1, 1), exact(op::AND, 1, 0, 0), exact(op::AND, 1, -2, 0),
        exact(op::OR, 1, nan_, nan_), exact(op::OR, inf, 0, 1), exact(op::OR, 0, -0.0, 0),
        exact(op::XOR, 1, 1, 0), exact(op::XOR, 1, -1, 1), exact(op::XOR, nan_, 0, nan_),
        exact(op::NOT, 0, 1), exact(op::NOT, -3, 1), exact(op::NOT, 0.5, 0), exact(op::NOT, nan_, nan_),
        exact(op::TANH, inf, 1), exact(op::TANH, -0.0, -0.0), exact(op::TANH, nan_, nan_),
        exact(op::SQRT, -1, nan_), exact(op::SQRT, -0.0, -0.0), exact(op::SQRT, 4, 2), exact(op::SQRT, inf, inf),
        exact(make(op::DELAY_COLUMN, 3), nan_, nan_, nan_, 1), exact(make(op::DELAY_COLUMN, 0), nan_, nan_, nan_, 4),
        exact(make(op::SMA_COLUMN, 3), nan_, nan_, nan_, 3),
        exact(make(op::DELAY, 1), 5, nan_, nan_, nan_), exact(make(op::SMA, 2), 5, nan_, nan_, nan_),
        exact(op::ASIN, 2, nan_), near(op::ASIN, 1, nan_, pi / 2),
        exact(op::ACOS, -1.5, nan_), exact(op::ACOS, 1, 0),
        near(op::ATAN, inf, nan_, pi / 2), near(op::ATAN, -inf, nan_, -pi / 2),
        near(op::ATAN2, 1, 0, pi / 2), near(op::ATAN2, 0, -0.0, pi), near(op::ATAN2, -0.0, -0.0, -pi),
        exact(op::ATAN2, nan_, 1, nan_),
        exact(op::REQUIRE, 0, nan_), exact(op::REQUIRE, 2, 0), exact(op::REQUIRE, nan_, nan_),
        exact(op::BETWEEN, 3, 3, 3, 1), exact(op::BETWEEN, nan_, 0, 1, nan_), exact(op::BETWEEN, 2, 0, 1, 0),
        exact(op::BETWEEN, 0.5, 0, nan_, nan_),
        exact(op::CONSTRAIN, 5, 3, 1, 3), exact(op::CONSTRAIN, 0, 1, 2, 1), exact(op::CONSTRAIN, 1.5, 1, 2, 1.5),
        exact(op::CONSTRAIN, 5, 1, 2, 2), exact(op::CONSTRAIN, nan_, 1, 2, nan_),
        exact(op::CONSTRAIN, 1, 0, nan_, nan_),
        exact(op::VARIABLES, 1, nan_), exact(op::CONSTANTS, 1, nan_), exact(op::COMPLEXITY, 1, nan_),
        exact(op::CONTAINS, 1, 1, nan_), exact(op::CONTAINS_OP, 1, 1, nan_),
        exact(op::MEAN, 1, nan_), exact(op::STD, 1, nan_), exact(op::MEDIAN, 1, nan_), exact(op::IQR, 1, nan_),
        exact(op::IQM, 1, nan_), exact(op::SUM, 1, nan_), exact(op::ROW_COUNT, 1, nan_),
        exact(op::OCCURRENCES, 1, nan_), exact(op::DENSITY, 1, nan_),
        exact(op::ERF, nan_, nan_), exact(op::ERF, inf, 1), exact(op::ERF, -inf, -1), exact(op::ERF, 0, 0),
        exact(op::ERFC, nan_, nan_), exact(op::ERFC, inf, 0), exact(op::ERFC, -inf, 2), exact(op::ERFC, 0, 1),
        {make(op::WMA_COLUMN, 3), nan_, nan_, nan_, 20.0 / 6.0, 0.0},
        {make(op::MMA_COLUMN, 3), nan_, nan_, nan_, 2.29, 1e-12},
        exact(make(op::SMM_COLUMN, 3), nan_, nan_, nan_, 3),
        exact(make(op::WMA, 2), 5, nan_, nan_, nan_), exact(make(op::MMA, 2), 5, nan_, nan_, nan_), exact(make(op::SMM, 2), 5, nan_, nan_, nan_),
        exact(op::SINH, 1000, inf), exact(op::SINH, -1000, -inf), exact(op::SINH, -0.0, -0.0),
        exact(op::COSH, -1000, inf), exact(op::COSH, 0, 1),
        exact(op::ASINH, -inf, -inf), exact(op::ASINH, inf, inf), exact(op::ASINH, -0.0, -0.0),
        exact(op::ASINH, nan_, nan_),
        exact(op::ACOSH, 0.5, nan_), exact(op::ACOSH, 1, 0), exact(op::ACOSH, inf, inf), exact(op::ACOSH, nan_, nan_),
        exact(op::ATANH, 1, inf), exact(op::ATANH, -1, -inf), exact(op::ATANH, 2, nan_), exact(op::ATANH, -2, nan_),
        exact(op::ATANH, below_one, inf), exact(op::ATANH, -below_one, -inf), exact(op::ATANH, nan_, nan_),
        exact(op::ATANH, 0, 0),
        exact(83, 1, 2, 3, nan_), exact(-1, 1, 2, 3, nan_), exact(std::numeric_limits<int>::min(), 1, 2, 3, nan_),
        exact(1000, 1, 2, 3, nan_),
    };
}
}  // namespace

// Any id in 0..OP_COUNT - 1 that has no row in special_values fails the final loop. So each new
// operator needs at least one case.
TEST(ApplyOp, SpecialValuesOfEveryOperator) {
    Fixture f;
    const int row = 3;
    // Row 3 is the last row of the four-row series.
    const Row_ref ref{&f.data.series[0], row};
    std::set<int> covered;
    for (const Case& c : special_values()) {
        const double a[3] = {c.a0, c.a1, c.a2};
        // Arguments are the operator, the data, series 0, the row, the row reference, the context
        // and the three slots.
        const double got = Expression::apply_op(c.op, f.data, 0, row, ref, f.context, a);
        // The message names the operator, its three arguments and its id, so a failing row can be
        // found in the table.
        expect_same(got, c.expected, c.tolerance,
                    std::string(op::name(c.op.id)) + "(" + std::to_string(c.a0) + ", " + std::to_string(c.a1) +
                        ", " + std::to_string(c.a2) + ") id " + std::to_string(c.op.id));
        covered.insert(c.op.id);
    }
    for (int id = 0; id < op::OP_COUNT; ++id) EXPECT_TRUE(covered.count(id)) << "no case for id " << id;
}

TEST(ApplyOp, VariableSourcesReadOnlyInsideTheirRange) {
    Fixture f;
    const int row = 3;
    // All NaN, so any result below comes from the variable source and not from an argument slot.
    const double slots[3] = {nan_, nan_, nan_};
    // The vector source holds 7 and 8. These differ from the data at row 3 (4 and 40), which shows
    // the read goes to the vector.
    const std::vector<double> vars{7.0, 8.0};
    const double call_args[3] = {1.0, 2.0, 99.0};
    struct Probe {
        int variable;
        double from_vector, from_call;
    };
    // The call reports two arguments: its third slot is never read.
    for (const Probe& p : std::vector<Probe>{{0, 7, 1}, {1, 8, 2}, {2, nan_, nan_}, {-1, nan_, nan_},
                                             {std::numeric_limits<int>::min(), nan_, nan_}}) {
        // Indices tried: 0 and 1 are in range for both sources. 2 is one past both counts. -1 and
        // INT_MIN are negative, and all three of these expect NaN.
        const Op o = Op::var(p.variable);
        // The vector overload returns vars[variable] only for 0 <= variable < 2.
        expect_same(Expression::apply_op(o, f.data, 0, row, vars, f.context, slots), p.from_vector, 0,
                    "vector source " + std::to_string(p.variable));
        // The count 2 bounds the read. Index 2 expects NaN even though call_args[2] holds 99.
        expect_same(Expression::apply_op(o, f.data, 0, row, call_args, 2, f.context, slots), p.from_call, 0,
                    "call source " + std::to_string(p.variable));
    }
    // A position without a series reads nothing.
    EXPECT_TRUE(std::isnan(Expression::apply_op(Op::var(0), f.data, 0, row, Row_ref{}, f.context, slots)));
}
