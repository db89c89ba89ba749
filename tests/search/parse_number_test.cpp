/*
 * Checks try_parse_number, which accepts or rejects a text and writes its value, and parse_number,
 * which turns any cell text into a number or NaN. Fixed tables pin the accepted forms, and a
 * seeded random run checks that the two readers agree wherever both give a number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "math/model/rand48.hpp"
#include "search/string_table.hpp"

using evo::parse_number;
using evo::try_parse_number;

namespace {
const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// EXPECT_EQ fails on NaN == NaN, so an expected NaN is checked with isnan instead.
void expect_same(double got, double want) {
    if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << got;
    else EXPECT_EQ(got, want);
}
}  // namespace

// Commas are dropped ("1,5" gives 15), parentheses negate, % divides by 100, and only uppercase K,
// M and G scale, so "2k" is rejected. "inf" is accepted while "nan" is not.
TEST(ParseNumber, CoreConversionForms) {
    struct Case { const char* text; bool ok; double value; };
    const Case cases[] = {
        {"12.5", true, 12.5}, {" 3 ", true, 3}, {"\t-4\r\n", true, -4}, {"1,234.5", true, 1234.5},
        {"$1,000", true, 1000}, {"1,5", true, 15}, {"(7)", true, -7}, {"50%", true, 0.5},
        {"2.5K", true, 2500}, {"(1.5M)", true, -1.5e6}, {"3G", true, 3e9}, {"1e3", true, 1000},
        {"-inf", true, -inf}, {"Infinity", true, inf}, {".5", true, 0.5}, {"5.", true, 5},
        {"( 2 )", true, -2}, {"+8", true, 8},
        {"12abc", false, nan_}, {"1 2", false, nan_}, {"K", false, nan_}, {"", false, nan_},
        {"   ", false, nan_}, {"nan", false, nan_}, {"$", false, nan_}, {"()", false, nan_},
        {"(3", false, nan_}, {"2k", false, nan_}, {"1e", false, nan_}, {".", false, nan_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double out = 0;
        EXPECT_EQ(try_parse_number(c.text, out), c.ok);
        // The NaN in rejected rows is never compared; only accepted texts check their value.
        if (c.ok) expect_same(out, c.value);
    }
    double out = 0;
    // A rejected text leaves NaN in out rather than the old 0.
    EXPECT_FALSE(try_parse_number("", out));
    EXPECT_TRUE(std::isnan(out));
}

// A lone non-numeric character, after trimming, reads as its char value ('K' gives 75, " A\t"
// gives 65), and a high byte comes out negative. Longer non-numeric text gives NaN, and "(1,5%)"
// combines the rules: 15, then 0.15, then negated.
TEST(ParseNumber, CellValues) {
    struct Case { std::string text; double value; };
    const Case cases[] = {
        {"7", 7}, {" 7 ", 7}, {"1,5x", nan_}, {"K", 75}, {"x", 120}, {"?", 63}, {" A\t", 65},
        {"", nan_}, {" ", nan_}, {"ab", nan_}, {"nan", nan_}, {"NaN", nan_}, {std::string(1, '\xE9'), -23},
        {"(1,5%)", -15 * 0.01}, {"1\xE9", nan_}, {"\xE9\xE9", nan_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expect_same(parse_number(c.text), c.value);
    }
}

TEST(ParseNumber, ArbitraryBytesNeverFail) {
    // Cells come from clients; any bytes give a number or NaN.
    math::Rand48 g(5);
    // The symbols the readers treat specially, plus a few high bytes; 80% of characters are drawn
    // from here and the rest are any byte.
    const std::string alphabet = "0123456789.,$()%KMGe+- \t\x80\xA0\xFFnaif";
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // Lengths run from 0 to 7, so the empty text is among the inputs.
        const std::uint32_t length = g.uniform_index(8);
        for (std::uint32_t k = 0; k < length; ++k)
            text.push_back(g.uniform01() < 0.8 ? alphabet[g.uniform_index(alphabet.size())]
                                               : static_cast<char>(g.uniform_index(256)));
        const double v = parse_number(text);
        if (!std::isnan(v)) {
            double again = 0;
            // parse_number can give a number where try_parse_number rejects the text, as with a
            // lone letter, so agreement is checked only when both accept.
            if (try_parse_number(text, again)) {
                EXPECT_EQ(again, v) << text;
            }
        }
    }
}
