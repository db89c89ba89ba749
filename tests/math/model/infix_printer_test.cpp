/*
 * Tests the infix text that an Expression and its register Bytecode print through a Context naming
 * columns 0..2 as x, y and z. The helpers text and code_text append the printed form to an empty
 * string using "%.15g". The cases cover parentheses from precedence and sign, leaf number formats
 * and exponent trimming, and history operators with column and lag reduction. They also cover call
 * forms and the expansion of calls into equation bodies taken from an evo::Solution or a list, and
 * the agreement between bytecode text and tree text.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using math::test_trees::c;
using math::test_trees::n;
using math::test_trees::var;
using math::test_trees::node;
using math::test_trees::call;
using math::test_trees::add;
using math::test_trees::sub;
using math::test_trees::mul;
using math::test_trees::div;
using math::test_trees::pow;
using math::test_trees::neg;

const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf_ = std::numeric_limits<double>::infinity();
const std::int32_t int_min = std::numeric_limits<std::int32_t>::min();

// The integer field carries a lag and the index field a column or equation. For example,
// DELAY_COLUMN with 5, 3 prints the lag 5 of column 3.
Expression with_fields(op::OP_ID id, int integer, int index, std::vector<Expression> kids = {}) {
    return math::test_trees::with_n(id, integer, std::move(kids), index);
}

const Expression x = var(0), y = var(1), z = var(2);
// An EQUATION_EQUAL node printed as " = ". It binds more loosely than + but is wrapped as an
// operand of *.
Expression eq(Expression a, Expression b) { return node(op::EQUATION_EQUAL, {a, b}); }

// Tests copy this and then add, clear or drop names to reach the unnamed and reduced-column cases.
Context xyz() {
    Context ctx;
    ctx.add_variable("x", 0);
    ctx.add_variable("y", 1);
    ctx.add_variable("z", 2);
    return ctx;
}

// The false argument prints without outer parentheses; the appending test passes true.
std::string text(const Expression& e, const Context& ctx = xyz(), const char* format = "%.15g") {
    std::string out;
    e.print(out, ctx, format, false);
    return out;
}

// A negative j picks the last instruction, which for the encoded trees here prints the whole tree.
std::string code_text(const Bytecode& code, const Context& ctx = xyz(), int j = -1) {
    std::string out;
    code.print(j < 0 ? code.size() - 1 : j, out, ctx, "%.15g", false);
    return out;
}

// A tree and its expected text; the text is also the failure message.
struct Case {
    Expression tree;
    const char* expected;
};
}  // namespace

// Negative constants and negations are wrapped where they would read as part of an operator: "x -
// (-2)", "x*(-2)", "(-2)^x". A leading "-2 + x" or "-2*x" stays bare. A right operand of equal
// precedence is wrapped after - and /, but not after +. Chained divisions wrap the left side:
// "(x/y)/z". Powers bind tighter than negation ("-x^2") and nest with parentheses. Non-finite
// constants always print in parentheses, while -0 as an exponent prints bare.
TEST(InfixPrinter, ParenthesesFollowPrecedenceAndSign) {
    const Case cases[] = {
        {neg(c(2)), "-(2)"},
        {neg(x), "-x"},
        {neg(neg(x)), "-(-x)"},
        {neg(add(x, y)), "-(x + y)"},
        {neg(mul(x, y)), "-x*y"},
        {neg(pow(x, c(2))), "-x^2"},
        {neg(node(op::SIN, {x})), "-sin(x)"},
        {add(c(-2), x), "-2 + x"},
        {add(x, c(-2)), "x + -2"},
        {add(x, neg(y)), "x + -y"},
        {add(x, sub(y, z)), "x + y - z"},
        {sub(x, add(y, z)), "x - (y + z)"},
        {sub(x, sub(y, z)), "x - (y - z)"},
        {sub(sub(x, y), z), "x - y - z"},
        {sub(x, c(-2)), "x - (-2)"},
        {sub(x, mul(y, z)), "x - y*z"},
        {sub(x, pow(y, c(2))), "x - y^2"},
        {mul(c(-2), x), "-2*x"},
        {mul(x, c(-2)), "x*(-2)"},
        {mul(neg(x), y), "-x*y"},
        {mul(x, neg(y)), "x*(-y)"},
        {mul(add(x, y), z), "(x + y)*z"},
        {mul(x, div(y, z)), "x*(y/z)"},
        {mul(x, pow(y, c(2))), "x*y^2"},
        {div(mul(x, y), z), "x*y/z"},
        {div(x, mul(y, z)), "x/(y*z)"},
        {div(div(x, y), z), "(x/y)/z"},
        {div(pow(x, c(2)), y), "x^2/y"},
        {pow(x, add(y, c(1))), "x^(y + 1)"},
        {pow(pow(x, c(2)), c(3)), "(x^2)^3"},
        {pow(c(-2), x), "(-2)^x"},
        {pow(x, c(-2)), "x^(-2)"},
        {pow(neg(x), c(2)), "(-x)^2"},
        {pow(mul(x, y), c(2)), "(x*y)^2"},
        {mul(x, eq(y, z)), "x*(y = z)"},
        {add(x, eq(y, z)), "x + y = z"},
        {pow(x, c(-0.0)), "x^-0"},
        {pow(x, n(-3)), "x^(-3)"},
        {mul(x, n(-3)), "x*(-3)"},
        {neg(c(inf_)), "-(+inf)"},
        {mul(x, c(nan_)), "x*(nan)"},
        {node(op::ADD, {x, y, z}), "x + y + z"},
        {node(op::MAX, {neg(x), add(y, z)}), "max(-x, y + z)"},
    };
    // Each row's expected text is streamed as the message, so a failing row can be found.
    for (const auto& k : cases) EXPECT_EQ(text(k.tree), k.expected) << k.expected;
}

// print_op writes a single operator's leaf text after whatever the string holds; the "<" prefix
// checks that it appends.
TEST(InfixPrinter, LeafFormats) {
    const Context ctx = xyz();
    struct Leaf {
        Op op;
        const char* format;
        const char* expected;
    };
    Op custom(op::CUSTOM1);
    custom.index = 2;
    const Leaf cases[] = {
        {Op::constant(0.1), "%.15g", "0.1"},
        {Op::constant(1e-7), "%.15g", "1e-7"},
        {Op::constant(1e20), "%.15g", "1e20"},
        {Op::constant(1e100), "%.15g", "1e100"},
        {Op::constant(2.5e-10), "%.15g", "2.5e-10"},
        {Op::constant(1234567.891), "%.15g", "1234567.891"},
        {Op::constant(1.0 / 3.0), "%.10g", "0.3333333333"},
        {Op::constant(-0.0), "%.15g", "-0"},
        {Op::constant(1e5), "%.0e", "1e5"},
        {Op::constant(1.5e10), "%.1e", "1.5e10"},
        {Op::constant(nan_), "%.15g", "(nan)"},
        {Op::constant(nan_), nullptr, "(nan)"},
        {Op::constant(inf_), "%.15g", "(+inf)"},
        {Op::constant(-inf_), "c", "(-inf)"},
        {Op::constant(2.5), "c", "c"},
        {Op::constant(-2.5), "c", "-c"},
        {Op::constant(2.5), nullptr, "c_"},
        {Op::constant(-2.5), nullptr, "-c_"},
        {Op::integer_constant(-42), "%.15g", "-42"},
        {Op::var(1), nullptr, "y"},
        {Op::var(3), nullptr, "_3"},
        {Op::var(-3), nullptr, "_3"},
        {Op::var(int_min), nullptr, "_2147483648"},
        {custom, nullptr, "custom1_"},
        {Op(static_cast<op::OP_ID>(83)), nullptr, "???"},
        {Op(static_cast<op::OP_ID>(-1)), nullptr, "???"},
    };
    for (const auto& k : cases) {
        std::string out = "<";
        ctx.print_op(out, k.op, k.format);
        EXPECT_EQ(out, std::string("<") + k.expected) << k.expected;
    }
    // Clearing a name sends that column back to its underscore form.
    Context unnamed = xyz();
    unnamed.variable_names[1].clear();
    EXPECT_EQ(text(var(1), unnamed), "_1");
    // Custom operators print their bare token, whatever operands they hold.
    EXPECT_EQ(text(with_fields(op::CUSTOM2, 0, 0, {x, y})), "custom2_");
}

// A format that picks exponent form itself, like "%.3g" giving 1.23e+06, is trimmed the same way.
// Text with no exponent, like 123, is left alone.
TEST(InfixPrinter, ExponentTrimmingExamples) {
    // The exponent forms of printf implementations differ in width; both print alike.
    const Context ctx;
    const struct {
        const char* format;
        double value;
        const char* expected;
    } cases[] = {
        {"%.0e", 1e5, "1e5"},        {"%.0e", 1e-5, "1e-5"},     {"%.1e", 2.5e-10, "2.5e-10"},
        {"%.0e", 1e100, "1e100"},    {"%.0e", 1e-100, "1e-100"}, {"%.3g", 1234567.0, "1.23e6"},
        {"%.0E", 1e5, "1E5"},        {"%.15g", 1e15, "1e15"},   {"%.15g", 123.0, "123"},
        // Three-digit exponents, as other printf implementations write them.
        {"%.0fe+005", 1.0, "1e5"},   {"%.1fe-005", 2.5, "2.5e-5"}, {"%.1fe+010", 1.5, "1.5e10"},
        {"%.1fe-010", 2.5, "2.5e-10"},
        // Only an exponent letter with at least three characters after it is trimmed, and only the
        // first one; "e-" before a non-zero digit is passed over.
        {"%.0fe+5", 1.0, "1e+5"},    {"%.0fe+05e+05", 1.0, "1e5e+05"}, {"%.0fe-1e+05", 1.0, "1e-1e5"},
    };
    for (const auto& k : cases) {
        std::string out;
        ctx.print_op(out, Op::constant(k.value), k.format);
        EXPECT_EQ(out, k.expected) << k.format << " " << k.value;
    }
}

// Column history operators print the column's name and the lag. The column is its absolute value
// taken modulo the column count: 3 becomes 1 with two columns, and -7 becomes 3 with four.
TEST(InfixPrinter, HistoryForms) {
    Context ctx = xyz();
    ctx.add_variable("w", 3);  // x, y, z, w in columns 0..3
    EXPECT_EQ(text(with_fields(op::DELAY_COLUMN, 5, 3), ctx), "delay(w, 5)");
    EXPECT_EQ(text(with_fields(op::SMA_COLUMN, 2, 1), ctx), "sma(y, 2)");
    Context two = xyz();
    two.variable_names.resize(2);
    two.variable_count = 2;
    two.columns.resize(2);
    two.set_history_and_columns(0, 0);
    ASSERT_EQ(two.column_count(), 2);
    EXPECT_EQ(text(with_fields(op::WMA_COLUMN, 5, 3), two), "wma(y, 5)");  // 3 mod 2 columns
    Context wide = xyz();
    wide.set_history_and_columns(0, 10);
    // Ten columns but only three names, so column 7 prints as "_7".
    EXPECT_EQ(text(with_fields(op::MMA_COLUMN, 5, 7), wide), "mma(_7, 5)");
    EXPECT_EQ(text(with_fields(op::SMM_COLUMN, 5, -7), ctx), "smm(w, 5)");  // |-7| mod 4 columns

    Context history = ctx;
    history.set_history_and_columns(10, 0);
    // With history 10, a lag of -23 is reduced to |-23| mod 10 = 3. Without a history it is
    // printed as stored.
    EXPECT_EQ(text(with_fields(op::DELAY_COLUMN, -23, 0), history), "delay(x, 3)");
    EXPECT_EQ(text(with_fields(op::DELAY_COLUMN, -23, 0), ctx), "delay(x, -23)");
    // The most negative int has no int absolute value: column and lag are reduced in 64 bits.
    EXPECT_EQ(text(with_fields(op::DELAY_COLUMN, int_min, int_min), history), "delay(x, 8)");
    // With no columns the column is not reduced, and only its absolute value is printed.
    Context no_columns;
    EXPECT_EQ(text(with_fields(op::DELAY_COLUMN, 1, int_min), no_columns), "delay(_2147483648, 1)");

    EXPECT_EQ(text(with_fields(op::DELAY, -2, 0, {add(x, c(1))})), "delay(x + 1, 2)");
    EXPECT_EQ(text(with_fields(op::SMA, int_min, 0, {x})), "sma(x, 2147483648)");
    EXPECT_EQ(text(with_fields(op::DELAY, 2, 0)), "delay(???, 2)");
}

// With one equation, indexes 0 and -1 print a bare "f" while 2 keeps its number. With two
// equations every index is written, -1 as "f-1".
TEST(InfixPrinter, CallForms) {
    Context one = xyz();
    one.equation_count = 1;
    Context two = xyz();
    two.equation_count = 2;
    EXPECT_EQ(text(call(0, {x}), one), "f(x)");
    EXPECT_EQ(text(call(0, {x}), two), "f0(x)");
    EXPECT_EQ(text(call(2, {x}), one), "f2(x)");
    EXPECT_EQ(text(call(2, {x}), two), "f2(x)");
    EXPECT_EQ(text(call(-1, {x}), two), "f-1(x)");
    EXPECT_EQ(text(call(-1, {x}), one), "f(x)");
    EXPECT_EQ(text(call(1, {x, add(y, z)}), two), "f1(x, y + z)");
    EXPECT_EQ(text(node(op::ROW_COUNT)), "N()");
    EXPECT_EQ(text(node(op::DENSITY)), "density()");
    EXPECT_EQ(text(node(op::SIN)), "sin()");
    EXPECT_EQ(text(node(op::IF, {x, y, z})), "if(x, y, z)");
    // Prefix and infix operators without operands have no infix text: their call form.
    EXPECT_EQ(text(node(op::ADD)), "add()");
    EXPECT_EQ(text(node(op::POW)), "pow()");
    EXPECT_EQ(text(node(op::NEGATE)), "negate()");
    // As an operand of *, the empty call form is still wrapped in parentheses.
    EXPECT_EQ(text(mul(node(op::SUBTRACT), x)), "(subtract())*x");
}

// print_with_solution replaces a call to equation k with that equation's decoded body in
// parentheses. The call's arguments stand in for the body's variables, so f1(y*z) with body x + 1
// prints "(y*z + 1)". A call to an index with no equation, like f5 with three equations, keeps its
// call form. Plain text never expands.
TEST(InfixPrinter, CallExpansion) {
    Context ctx = xyz();
    ctx.equation_count = 3;
    evo::Solution sol;
    sol.equations.resize(3);
    sol.equations[0].code.encode(mul(x, c(2)));
    sol.equations[1].code.encode(add(x, c(1)));
    sol.equations[2].code.encode(add(call(0, {y}), call(1, {z})));
    const Expression f1 = call(1, {mul(y, z)});

    std::string out;
    f1.print_with_solution(out, sol, ctx, "%.15g", false);
    EXPECT_EQ(out, "(y*z + 1)");
    EXPECT_EQ(text(f1, ctx), "f1(y*z)");
    out.clear();
    call(5, {x}).print_with_solution(out, sol, ctx, "%.15g", false);
    EXPECT_EQ(out, "f5(x)");
    out.clear();
    add(call(2, {}), c(1)).print_with_solution(out, sol, ctx, "%.15g", false);
    // Encoded calls keep no arguments, so the inner bodies keep their own variables.
    EXPECT_EQ(out, "((x*2) + (x + 1)) + 1");

    // The same with bodies from a list; with an empty list nothing expands.
    const std::vector<Expression> bodies = {mul(x, c(2)), add(x, c(1))};
    out.clear();
    // The true argument adds outer parentheses, hence the doubled pair; to_text prints the plain
    // call form.
    f1.print_with_functions(out, bodies, ctx, "%.15g", true);
    EXPECT_EQ(out, "((y*z + 1))");
    EXPECT_EQ(f1.to_text(ctx, "%.15g"), "f1(y*z)");

    // An equation count of 0 never expands.
    Context none = xyz();
    out.clear();
    f1.print_with_solution(out, sol, none, "%.15g", false);
    EXPECT_EQ(out, "f1(y*z)");
}

// Expansion stops at a call that is already being expanded. f0 expands to f1, which calls f0, so
// that inner f0 prints in call form with no arguments. In the list form the self-call keeps its
// call form, but its argument x has been replaced by z.
TEST(InfixPrinter, CallCyclesStayInCallForm) {
    Context ctx = xyz();
    ctx.equation_count = 2;
    evo::Solution sol;
    sol.equations.resize(2);
    sol.equations[0].code.encode(add(call(1, {x}), c(1)));
    sol.equations[1].code.encode(mul(call(0, {x}), c(2)));
    std::string out;
    call(0, {y}).print_with_solution(out, sol, ctx, "%.15g", false);
    EXPECT_EQ(out, "((f0()*2) + 1)");
    out.clear();
    const std::vector<Expression> self = {add(call(0, {x}), c(1))};
    call(0, {z}).print_with_functions(out, self, ctx, "%.15g", false);
    EXPECT_EQ(out, "(f0(z) + 1)");
    // An empty equation has no body to write.
    sol.equations[1].code.ops.clear();
    out.clear();
    call(1, {y}).print_with_solution(out, sol, ctx, "%.15g", false);
    EXPECT_EQ(out, "f1(y)");
}

TEST(InfixPrinter, ExponentialCallExpansionIsRefused) {
    // Equation k calls equation k - 1 twice: the text of the last one doubles with every
    // equation, so it is refused instead of growing past memory.
    const int equations = 40;
    Context ctx = xyz();
    ctx.equation_count = equations;
    evo::Solution sol;
    sol.equations.resize(equations);
    sol.equations[0].code.encode(add(x, c(1)));
    for (int k = 1; k < equations; ++k) sol.equations[k].code.encode(add(call(k - 1, {x}), call(k - 1, {x})));
    std::string out;
    // Equation k holds 2^k copies of "x + 1", so the last of 40 would hold 2^39; a
    // std::length_error is expected instead.
    EXPECT_THROW(call(equations - 1, {y}).print_with_solution(out, sol, ctx, "%.15g", false), std::length_error);
    out.clear();
    // Equation 3 expands to 2^3 = 8 copies, small enough to print in full.
    call(3, {y}).print_with_solution(out, sol, ctx, "%.15g", false);
    std::size_t ones = 0;
    for (std::size_t p = out.find("x + 1"); p != std::string::npos; p = out.find("x + 1", p + 1)) ++ones;
    EXPECT_EQ(ones, 8u);
}

// print appends after existing text and, with true, wraps the whole expression in parentheses.
TEST(InfixPrinter, OuterParenthesesAndAppending) {
    std::string out = "key:";
    add(x, y).print(out, xyz(), "%.15g", true);
    EXPECT_EQ(out, "key:(x + y)");
}

// Bytecode::print writes instruction j and the instructions its operands name, with the same
// parentheses as the tree printer. The three-operand ADD prints as one chain. Starting from index
// 2 prints only the x + y part.
TEST(InfixPrinter, RegisterCode) {
    Bytecode code;
    code.encode(node(op::ADD, {x, y, z}));
    EXPECT_EQ(code_text(code), "x + y + z");
    Bytecode paren;
    paren.encode(mul(add(x, y), neg(z)));
    EXPECT_EQ(code_text(paren), "(x + y)*(-z)");
    EXPECT_EQ(code_text(paren, xyz(), 2), "x + y");

    // Operator delays keep their lag as stored; instruction 0 has no operand to name.
    Bytecode lagged;
    lagged.encode(with_fields(op::DELAY, -2, 0, {add(x, c(1))}));
    EXPECT_EQ(code_text(lagged), "delay(x + 1, -2)");
    Bytecode first;
    // A lone SMA at index 0 has no earlier register for its operand.
    first.ops.push_back(RegisterOp(with_fields(op::SMA, 3, 0).op));
    EXPECT_EQ(code_text(first), "sma(???, 3)");

    // Calls never expand and argument-less call-form ids print "()".
    Context two = xyz();
    two.equation_count = 2;
    Bytecode calls;
    calls.ops.push_back(RegisterOp(call(1, {}).op));
    calls.ops.push_back(RegisterOp(Op(op::DENSITY)));
    // The ADD names instructions 0 and 1 as its two operands.
    calls.ops.push_back(RegisterOp(Op(op::ADD), 0, 1));
    EXPECT_EQ(code_text(calls, two), "f1() + density()");

    Context history = xyz();
    history.set_history_and_columns(4, 0);
    Bytecode leaf;
    leaf.ops.push_back(RegisterOp(with_fields(op::DELAY_COLUMN, 6, 2).op));
    // A lag of 6 with history 4 reduces to 2, and column 2 is z.
    EXPECT_EQ(code_text(leaf, history), "delay(z, 2)");

    // Arguments that name no earlier instruction are not followed.
    Bytecode broken;
    broken.ops.push_back(RegisterOp(Op::var(0)));
    broken.ops.push_back(RegisterOp(Op(op::ADD), 0, 1));
    EXPECT_EQ(code_text(broken), "x + ???");
    std::string out;
    broken.print(7, out, xyz(), "%.15g", false);
    EXPECT_EQ(out, "???");
}

// For each encoded tree, the last instruction's text must equal the tree's own text. This holds
// the two printers to the same precedence, sign and history rules.
TEST(InfixPrinter, RegisterCodeMatchesTreeForEncodedTrees) {
    const Expression trees[] = {
        sub(x, add(y, z)),        div(x, mul(y, z)),       pow(c(-2), x),
        neg(pow(x, c(2))),        node(op::IF, {x, y, z}), with_fields(op::DELAY_COLUMN, 3, 1),
        add(mul(c(-1.5), x), n(7)),
    };
    for (const auto& t : trees) {
        Bytecode code;
        code.encode(t);
        EXPECT_EQ(code_text(code), text(t));
    }
}
