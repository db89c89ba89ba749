// Numbers with very many digits or huge exponents, through every reader of client text that
// turns digits into a double.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "math/model/context.hpp"
#include "math/model/expression_parse.hpp"
#include "math/model/solution.hpp"
#include "search/settings.hpp"
#include "search/string_table.hpp"

using namespace evo;

namespace {

// Expected value for texts whose magnitude passes the largest finite double.
const double inf = std::numeric_limits<double>::infinity();

// Plain == treats -0.0 and 0.0 as equal, so the sign bit is compared as well; a NaN never matches,
// so no case here may expect NaN.
bool same_bits(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

// Settings with one equation over the variable x: the same context is copied into each of the one
// equation_contexts, and function_options is sized to that one equation so Solution::from_terms
// and Solution::parse_text have a slot to fill.
Settings one_equation() {
    Settings s;
    math::Context ctx;
    ctx.add_variable("x", 0);
    s.context = ctx;
    s.context.equation_count = 1;
    s.context.equation_contexts.assign(1, ctx);
    s.function_options.resize(1);
    return s;
}

// The value a solution equation read from text computes: its root is a single constant.
double root_constant(const Solution& sol) { return sol.equations.at(0).code.ops.back().op.value; }

}  // namespace

// Each case goes through seven readers: parse_expression, Expression::from_text,
// Solution::from_terms, Solution::parse_text, try_parse_number, parse_number and the table import,
// and all must give the same bits.
TEST(NumberText, LongAndHugeNumbersNeverFailTheReaders) {
    const std::string zeros614(614, '0'), zeros615(615, '0'), zeros5000(5000, '0');
    struct Case {
        std::string text;
        double value;
    };
    // Leading zeros and the exponent must be combined before scaling: "0." + 700 zeros + "1e700"
    // is 1e-701 times 1e700, giving 0.1. Likewise "0." + 322 zeros + "5" stays the subnormal
    // 5e-323, while one more digit of zeros past 614 underflows to 0.
    const Case cases[] = {
        {"0." + zeros614, 0.0},
        {"0." + zeros615, 0.0},
        {"0." + zeros5000, 0.0},
        {"-0." + zeros5000, -0.0},
        {"." + zeros5000 + "25", 0.0},
        {"0." + zeros614 + "1", 0.0},
        {"0." + std::string(322, '0') + "5", 5e-323},
        // A number the library's parser can scale keeps the value it gives.
        {"0." + std::string(300, '0') + "1", 9.9999999999999986e-302},
        {"0." + std::string(700, '0') + "1e700", 0.1},
        {"0." + zeros615 + "e5", 0.0},
        {zeros5000 + "1.5", 1.5},
        {"1" + zeros615 + ".5", inf},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"1e99999999999", inf},
        {"-2.5e99999999999", -inf},
        {"1e-99999999999", 0.0},
        {"2.5e+0000000000000000000003", 2500.0},
        {"5e2147483647", inf},
        {"0.5e-2147483648", 0.0},
        {"1" + std::string(30, '0') + "e2147483647", inf},
    };
    // Built once and shared by all cases; ctx separately declares x for the expression readers.
    const Settings settings = one_equation();
    math::Context ctx;
    ctx.add_variable("x", 0);
    for (const Case& c : cases) {
        // Only the first 40 characters and the length are traced, so failures on 5000-character
        // texts stay readable.
        SCOPED_TRACE(c.text.substr(0, 40) + "... (" + std::to_string(c.text.size()) + " characters)");
        math::Expression tree;
        // -1 means the whole text was accepted; the later test shows 0 for rejected text.
        ASSERT_EQ(math::parse_expression(c.text, ctx, tree), -1);
        EXPECT_EQ(tree.op.id, math::op::CONSTANT);
        EXPECT_TRUE(same_bits(tree.op.value, c.value)) << tree.op.value;
        EXPECT_TRUE(same_bits(math::Expression::from_text(c.text, ctx).op.value, c.value));

        Solution from_terms;
        ASSERT_TRUE(from_terms.from_terms({c.text}, settings));
        EXPECT_TRUE(same_bits(root_constant(from_terms), c.value));
        Solution from_text;
        ASSERT_TRUE(from_text.parse_text("f = " + c.text, settings));
        EXPECT_TRUE(same_bits(root_constant(from_text), c.value));

        double out = 0;
        EXPECT_TRUE(try_parse_number(c.text, out));
        EXPECT_TRUE(same_bits(out, c.value)) << out;
        EXPECT_TRUE(same_bits(parse_number(c.text), c.value));
        // Parentheses negate, so every expected value flips sign: 0.0 becomes -0.0 and -inf
        // becomes inf, which same_bits tells apart.
        EXPECT_TRUE(same_bits(parse_number(" (" + c.text + ") "), -c.value));

        Settings table;
        String_table t(3, 1);
        t.cell(1, 0) = "v";
        t.cell(2, 0) = c.text;
        // The cell holding c.text must come out as the single series, and its value must carry the
        // same bits.
        table.set_data_from_table(t, evo::Cleaning::run);
        ASSERT_EQ(table.raw_data.series.size(), 1u);
        EXPECT_TRUE(same_bits(table.raw_data.series[0].value(0, 1), c.value));
    }
}

TEST(NumberText, CommasAndDanglingExponentsAroundLongNumbers) {
    const std::string zeros(5000, '0');
    // Thousands commas are dropped, and a decimal comma is read as a point.
    EXPECT_TRUE(same_bits(parse_number("," + zeros), 0.0));
    // The comma is dropped, leaving -000…01, which reads as -1.
    EXPECT_TRUE(same_bits(parse_number("-0," + zeros + "1"), -1.0));
    // "1,5" becomes 15, and 15e-99999 underflows to 0.
    EXPECT_TRUE(same_bits(parse_number("1,5e-99999"), 0.0));
    // An exponent letter without digits is no number, however long the digits before it.
    double out = 0;
    EXPECT_FALSE(try_parse_number("0." + zeros + "e", out));
    EXPECT_TRUE(std::isnan(parse_number("0." + zeros + "e")));
    math::Context ctx;
    math::Expression tree;
    // The trailing "e" and "e+" make the text fail as a whole, whatever the length of the digits
    // before them.
    EXPECT_EQ(math::parse_expression("0." + zeros + "e", ctx, tree), 0);
    EXPECT_EQ(math::parse_expression("0." + zeros + "e+", ctx, tree), 0);
}
