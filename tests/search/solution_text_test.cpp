#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "math/model/solution.hpp"
#include "search/settings.hpp"

using namespace evo;
using math::Expression;
using math::Op;
namespace op = math::op;

namespace {

Settings with_equations(int equations, int solution_ops = 32, std::vector<op::OP_ID> allowed = {}) {
    Settings s;
    s.solution_ops = solution_ops;
    math::Context ctx;
    for (const char* name : {"x", "y", "z", "a", "b", "c"}) ctx.add_variable(name, ctx.variable_count);
    ctx.allowed_ops = std::move(allowed);
    s.context = ctx;
    s.context.equation_count = equations;
    s.context.equation_contexts.assign(static_cast<std::size_t>(equations), ctx);
    s.function_options.resize(static_cast<std::size_t>(equations));
    return s;
}

// The solution's text, or "<false>" when the text was refused.
std::string read(const std::string& text, const Settings& s) {
    Solution sol;
    if (!sol.parse_text(text, s)) return "<false>";
    for (const auto& e : sol.equations) {
        EXPECT_EQ(e.code.size(), s.solution_ops);
        EXPECT_EQ(math::validate_code(e.code), "");
        std::vector<char> used;
        e.code.mark_used(used);
        EXPECT_EQ(e.used, used);
    }
    return sol.to_text(s);
}

}  // namespace

TEST(SolutionText, OneEquation) {
    const Settings s = with_equations(1);
    for (const char* text : {"f = x + 1", "f0 = x + 1", "x + 1", "  f 0 =x+1 "})
        EXPECT_EQ(read(text, s), "f = x + 1") << text;
    EXPECT_EQ(read("f = x + 1,", s), "<false>");  // the trailing comma stays in the expression
    EXPECT_EQ(read("f = x*1.5 + 2", s), "f = x*1.5 + 2");
    EXPECT_EQ(read("f = 1/3", s), "f = 1/3");
    EXPECT_EQ(read("f = 0.1234567890123", s), "f = 0.123456789");
}

TEST(SolutionText, PiecesAndNumbers) {
    const Settings s = with_equations(2);
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"f0 = a, f1 = b", "f0 = a, f1 = b"},
        {"f1 = b, f0 = a", "f0 = a, f1 = b"},
        {"f0 = a, f0 = c, f1 = b", "f0 = c, f1 = b"},
        {"f0 = a", "<false>"},
        {"f0 = a, f1 = b, f2 = c", "f0 = a, f1 = b"},
        {"a, b", "f0 = b, f1 = b"},
        {"x + 1", "f0 = x + 1, f1 = x + 1"},
        {"f0 = min(x, y), f1 = z", "f0 = min(x, y), f1 = z"},
        {"f0 = a, f1 = b,", "<false>"},
        {"f0 = a,, f1 = b", "<false>"},
        {",f0 = a, f1 = b", "<false>"},
        {"floor(x) = 1", "f0 = 1, f1 = 1"},
        {"fx = 1, f0 = a, f1 = b", "f0 = a, f1 = b"},
        {"fx = 1", "<false>"},
        {"f-1 = x, f7 = y, f0 = a, f1 = b", "f0 = a, f1 = b"},
        {"f+1 = x, f0 = a", "f0 = a, f1 = x"},
        {"f0 =, f0 = a, f1 = b", "f0 = a, f1 = b"},
        {"", "<false>"},
        {" , ,, \t", "<false>"},
    };
    for (const auto& k : cases) EXPECT_EQ(read(k.text, s), k.expected) << k.text;
}

TEST(SolutionText, RefusedExpressions) {
    const Settings s = with_equations(2);
    for (const char* text : {"f0 = f1(x), f1 = a", "f0 = D(x), f1 = a", "f0 = delay(x + 1, 2), f1 = a",
                             "f0 = mean(x), f1 = a", "f0 = x +, f1 = a", "f0 = q, f1 = a",
                             // operators short of operands are refused before encoding
                             "f0 = add(x), f1 = a", "f0 = pow(x), f1 = a", "f0 = add(), f1 = a",
                             "f0 = if(x, y, z), f1 = sin()"})
        EXPECT_EQ(read(text, s), "<false>") << text;
    EXPECT_EQ(read("f0 = delay(x, 2), f1 = a", s), "f0 = delay(x, 2), f1 = a");
    EXPECT_EQ(read("f0 = add(x, y, z), f1 = a", s), "f0 = x + y + z, f1 = a");
}

TEST(SolutionText, CodeLength) {
    // x*y + z needs five instructions; x*x + x*x compacts to three.
    const Settings four = with_equations(1, 4);
    EXPECT_EQ(read("x*y + z", four), "<false>");
    EXPECT_EQ(read("x*x + x*x", four), "f = x*x + x*x");
    const Settings one = with_equations(1, 1);
    EXPECT_EQ(read("y", one), "f = y");
}

TEST(SolutionText, FailedReadsLeaveOrReplaceTheSolution) {
    const Settings s = with_equations(2);
    Solution sol;
    ASSERT_TRUE(sol.parse_text("f0 = a, f1 = b", s));
    const Solution before = sol;
    EXPECT_FALSE(sol.parse_text(" , \t , ", s));
    EXPECT_EQ(sol.to_text(s), before.to_text(s));
    // A failure while building leaves random code, still valid, in place.
    EXPECT_FALSE(sol.parse_text("f0 = a, f1 = mean(b)", s));
    ASSERT_EQ(sol.equation_count(), 2);
    EXPECT_EQ(math::validate_code(sol.equations[1].code), "");
    EXPECT_EQ(sol.to_text(s).substr(0, 10), "f0 = a, f1");
    // Settings without contexts for their equations build nothing.
    Settings bare = with_equations(2);
    bare.context.equation_contexts.resize(1);
    Solution other;
    EXPECT_FALSE(other.parse_text("f0 = a, f1 = b", bare));
    EXPECT_EQ(other.equation_count(), 0);
    // An equation count far beyond the contexts is refused before anything is sized by it.
    Settings huge = with_equations(1);
    huge.context.equation_count = 2147483647;
    EXPECT_FALSE(other.parse_text("x + 1", huge));
    EXPECT_EQ(other.equation_count(), 0);
    // Operator lists from which no leaf can be drawn build nothing instead of failing a draw.
    for (const std::vector<op::OP_ID>& allowed :
         {std::vector<op::OP_ID>{op::ADD, op::SIN}, std::vector<op::OP_ID>{op::VARIABLE, op::ADD}}) {
        Settings leafless = with_equations(1, 32, allowed);
        if (allowed.front() == op::VARIABLE) {
            leafless.context.equation_contexts[0] = math::Context();
            leafless.context.equation_contexts[0].allowed_ops = allowed;
        }
        EXPECT_FALSE(other.parse_text("1 + 2", leafless));
        EXPECT_EQ(other.equation_count(), 0);
    }
}

TEST(SolutionText, WriterNeedsAContextPerEquation) {
    const Settings s = with_equations(2);
    Solution sol;
    ASSERT_TRUE(sol.parse_text("f0 = a, f1 = b", s));
    // More equations than contexts would print past the list; fewer print as usual.
    EXPECT_THROW(sol.to_text(with_equations(1)), std::invalid_argument);
    EXPECT_EQ(sol.to_text(with_equations(3)), "f0 = a, f1 = b");
    EXPECT_EQ(Solution().to_text(with_equations(0)), "");
    EXPECT_EQ(Solution().to_text(with_equations(2)), "");
}

TEST(SolutionText, LongAndDeepTextsAreRefused) {
    const Settings s = with_equations(1);
    Solution sol;
    // Up to the length limit blanks cost nothing; one byte more refuses the text unread.
    std::string text = "f = x";
    text.resize(max_solution_text_length, ' ');
    EXPECT_TRUE(sol.parse_text(text, s));
    text.push_back(' ');
    EXPECT_FALSE(sol.parse_text(text, s));

    // A sum of 3,000 operands encodes to a chain of 2,999 additions: taller than any code may be.
    const Settings wide = with_equations(1, 10000);
    std::string sum = "add(x";
    for (int i = 1; i < 3000; ++i) sum += ", x";
    EXPECT_FALSE(sol.from_terms({sum + ")"}, wide));
    std::string shorter = "add(x";
    for (int i = 1; i < 1000; ++i) shorter += ", x";
    ASSERT_TRUE(sol.from_terms({shorter + ")"}, wide));
    EXPECT_EQ(math::validate_code(sol.equations[0].code, sol.equations[0].used), "");
}

TEST(SolutionText, PaddingContinuesTheReadersGenerator) {
    // The filler of a parsed text comes from the generator that first randomised the equation,
    // so the whole register code is fixed.
    const Settings s = with_equations(1, 8, {op::CONSTANT, op::VARIABLE, op::ADD, op::MULTIPLY});
    Solution sol;
    ASSERT_TRUE(sol.parse_text("f = x*1.5 + 2", s));
    const auto& ops = sol.equations[0].code.ops;
    const int ids[] = {0, 2, 0, 5, 5, 5, 1, 3};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ops[static_cast<std::size_t>(i)].op.id, ids[i]) << i;
    EXPECT_EQ(ops[0].op.value, 4.455712451175743);
    EXPECT_EQ(ops[0].op.integer, 1);
    EXPECT_EQ(ops[0].op.index, 95107953);
    EXPECT_EQ(ops[3].args, (std::array<std::int32_t, 3>{1, 2, 1}));
    EXPECT_EQ(ops[7].args, (std::array<std::int32_t, 3>{3, 6, 1}));
    EXPECT_EQ(sol.equations[0].used, (std::vector<char>{0, 1, 1, 1, 0, 0, 1, 1}));
}
