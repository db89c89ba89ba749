/*
 * Checks the op:: lookup functions against a table written out here, one row for each id from 0 to
 * 82. Each row gives the name, print token, arity, maximum arguments, print form, the Op fields
 * used, and whether the operator is drawn by default. Further tests fix the answers for ids
 * outside the table and the set of pointwise ids.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "math/model/operators.hpp"

using namespace math;

namespace {
// One expected table entry. form groups the print styles as the rows show: 0 for leaves and custom
// operators, 1 for negation, 2 for infix operators, 4 for function-call text.
struct Row {
    int id;
    const char* name;
    const char* token;
    int arity;
    int max_args;
    int form;
    const char* fields;  // v value, i integer, x variable, n index
    bool draw;
};
// The largest int, which max_arguments reports for operators with no upper operand bound.
constexpr int ANY = 2147483647;
// The operator set as documented, row by row.
const Row rows[] = {
    {0, "constant", "c_", 0, 0, 0, "v", true}, {1, "integer", "n_", 0, 0, 0, "i", true},
    {2, "variable", "x_", 0, 0, 0, "x", true}, {3, "add", " + ", 2, ANY, 2, "", true},
    {4, "subtract", " - ", 2, ANY, 2, "", true}, {5, "multiply", "*", 2, ANY, 2, "", true},
    {6, "divide", "/", 2, ANY, 2, "", true}, {7, "sin", "sin", 1, 1, 4, "", true},
    {8, "cos", "cos", 1, 1, 4, "", true}, {9, "negate", "-", 1, 1, 1, "", true},
    {10, "factorial", "factorial", 1, 1, 4, "", true}, {11, "pow", "^", 2, ANY, 2, "", true},
    {12, "exp", "exp", 1, 1, 4, "", true}, {13, "log", "log", 1, 1, 4, "", true},
    {14, "abs", "abs", 1, 1, 4, "", true}, {15, "if", "if", 3, 3, 4, "", true},
    {16, "equation_equal", " = ", 2, ANY, 2, "", true}, {17, "custom0_", "custom0_", 0, 0, 0, "n", false},
    {18, "custom1_", "custom1_", 1, 1, 0, "n", false}, {19, "custom2_", "custom2_", 2, 2, 0, "n", false},
    {20, "custom3_", "custom3_", 3, 3, 0, "n", false}, {21, "f_", "f_", 0, ANY, 4, "n", false},
    {22, "D", "D", 1, 3, 4, "", false}, {23, "logistic", "logistic", 1, 1, 4, "", true},
    {24, "step", "step", 1, 1, 4, "", true}, {25, "sgn", "sgn", 1, 1, 4, "", true},
    {26, "gauss", "gauss", 1, 1, 4, "", true}, {27, "min", "min", 2, 2, 4, "", true},
    {28, "max", "max", 2, 2, 4, "", true}, {29, "mod", "mod", 2, 2, 4, "", true},
    {30, "floor", "floor", 1, 1, 4, "", true}, {31, "ceil", "ceil", 1, 1, 4, "", true},
    {32, "round", "round", 1, 1, 4, "", true}, {33, "tan", "tan", 1, 1, 4, "", true},
    {34, "equal", "equal", 2, 2, 4, "", true}, {35, "less", "less", 2, 2, 4, "", true},
    {36, "less_or_equal", "less_or_equal", 2, 2, 4, "", true}, {37, "greater", "greater", 2, 2, 4, "", true},
    {38, "greater_or_equal", "greater_or_equal", 2, 2, 4, "", true}, {39, "and", "and", 2, 2, 4, "", true},
    {40, "or", "or", 2, 2, 4, "", true}, {41, "xor", "xor", 2, 2, 4, "", true},
    {42, "not", "not", 1, 1, 4, "", true}, {43, "tanh", "tanh", 1, 1, 4, "", true},
    {44, "sqrt", "sqrt", 1, 1, 4, "", true}, {45, "delay", "delay", 0, 0, 4, "in", true},
    {46, "sma", "sma", 0, 0, 4, "in", true}, {47, "delay", "delay", 1, 1, 4, "i", false},
    {48, "sma", "sma", 1, 1, 4, "i", false}, {49, "asin", "asin", 1, 1, 4, "", true},
    {50, "acos", "acos", 1, 1, 4, "", true}, {51, "atan", "atan", 1, 1, 4, "", true},
    {52, "atan2", "atan2", 2, 2, 4, "", true}, {53, "require", "require", 1, 1, 4, "", true},
    {54, "between", "between", 3, 3, 4, "", true}, {55, "constrain", "constrain", 3, 3, 4, "", true},
    {56, "variables", "variables", 1, 1, 4, "", false}, {57, "constants", "constants", 1, 1, 4, "", false},
    {58, "complexity", "complexity", 1, 1, 4, "", false}, {59, "contains", "contains", 2, 2, 4, "", false},
    {60, "contains_op", "contains_op", 2, 2, 4, "", false}, {61, "mean", "mean", 1, 1, 4, "", false},
    {62, "std", "std", 1, 1, 4, "", false}, {63, "median", "median", 1, 1, 4, "", false},
    {64, "iqr", "iqr", 1, 1, 4, "", false}, {65, "iqm", "iqm", 1, 1, 4, "", false},
    {66, "sum", "sum", 1, 1, 4, "", false}, {67, "N", "N", 0, 0, 4, "", false},
    {68, "occurrences", "occurrences", 1, 1, 4, "", false}, {69, "density", "density", 0, ANY, 4, "", false},
    {70, "erf", "erf", 1, 1, 4, "", true}, {71, "erfc", "erfc", 1, 1, 4, "", true},
    {72, "wma", "wma", 0, 0, 4, "in", true}, {73, "mma", "mma", 0, 0, 4, "in", true},
    {74, "smm", "smm", 0, 0, 4, "in", true}, {75, "wma", "wma", 1, 1, 4, "i", false},
    {76, "mma", "mma", 1, 1, 4, "i", false}, {77, "smm", "smm", 1, 1, 4, "i", false},
    {78, "sinh", "sinh", 1, 1, 4, "", true}, {79, "cosh", "cosh", 1, 1, 4, "", true},
    {80, "asinh", "asinh", 1, 1, 4, "", true}, {81, "acosh", "acosh", 1, 1, 4, "", true},
    {82, "atanh", "atanh", 1, 1, 4, "", true},
};
// True when the field-letter string contains c.
bool has(const char* s, char c) { return std::strchr(s, c) != nullptr; }
}  // namespace

// The size assertion fixes the table at 83 rows, so a new operator needs a new row here. Variadic
// and commutative ids are listed apart. Custom ids are 17..20, and the internal variants are the
// history ids 45..48 and 72..77.
TEST(Operators, TableMatchesRowByRow) {
    ASSERT_EQ(sizeof rows / sizeof rows[0], 83u);
    const int variadic[] = {3, 4, 5, 6, 11, 16, 21, 69};
    const int commutative[] = {3, 5, 16};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_STREQ(op::name(r.id), r.name);
        EXPECT_STREQ(op::print_token(r.id), r.token);
        EXPECT_EQ(op::arity(r.id), r.arity);
        EXPECT_EQ(op::max_arguments(r.id), r.max_args);
        EXPECT_EQ(op::print_form(r.id), r.form);
        EXPECT_EQ(op::has_value(r.id), has(r.fields, 'v'));
        EXPECT_EQ(op::has_integer(r.id), has(r.fields, 'i'));
        EXPECT_EQ(op::has_variable(r.id), has(r.fields, 'x'));
        EXPECT_EQ(op::has_index(r.id), has(r.fields, 'n'));
        EXPECT_EQ(op::is_default_draw(r.id), r.draw);
        bool v = false, c = false;
        for (int x : variadic) v |= x == r.id;
        for (int x : commutative) c |= x == r.id;
        EXPECT_EQ(op::is_variadic(r.id), v);
        EXPECT_EQ(op::is_commutative(r.id), c);
        EXPECT_EQ(op::is_custom(r.id), r.id >= 17 && r.id <= 20);
        EXPECT_EQ(op::is_internal_variant(r.id), (r.id >= 45 && r.id <= 48) || (r.id >= 72 && r.id <= 77));
    }
}

TEST(Operators, IdsOutsideTheTableHaveFixedAnswers) {
    for (int id : {83, 84, -1, -1000, 2147483647}) {
        EXPECT_STREQ(op::print_token(id), "???");
        EXPECT_STREQ(op::name(id), "???");
        EXPECT_EQ(op::arity(id), 0);
        EXPECT_EQ(op::max_arguments(id), 0);
        EXPECT_EQ(op::print_form(id), 0);
        EXPECT_FALSE(op::is_variadic(id) || op::is_custom(id) || op::is_internal_variant(id) ||
                     op::is_commutative(id) || op::has_value(id) || op::has_integer(id) ||
                     op::has_variable(id) || op::has_index(id));
    }
}

// The scan runs from -2 to 85 so both table ends and the ids beyond them are checked. Every id in
// 0..82 is pointwise except f_, D, the operand history forms, and the ids from variables through
// density.
TEST(Operators, PointwiseIds) {
    const int not_pointwise[] = {21, 22, 47, 48, 56, 57, 58, 59, 60, 61, 62, 63, 64,
                                 65, 66, 67, 68, 69, 75, 76, 77};
    for (int id = -2; id < 86; ++id) {
        bool expected = id >= 0 && id <= 82;
        for (int n : not_pointwise) expected &= id != n;
        EXPECT_EQ(op::is_pointwise(id), expected) << id;
    }
}
