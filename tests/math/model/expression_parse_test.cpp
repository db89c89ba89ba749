#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/expression_parse.hpp"
#include "math/model/rand48.hpp"

using namespace math;

namespace {

// A compact text of a tree that shows every field: c(value), n(integer), v<variable>, and for
// every other id its name (with the id for the history forms), the nonzero integer, variable and
// index fields, and the children.
std::string show(const Expression& e) {
    char buf[64];
    switch (e.op.id) {
    case op::CONSTANT:
        std::snprintf(buf, sizeof buf, "c(%.17g)", e.op.value);
        return buf;
    case op::INTEGER:
        std::snprintf(buf, sizeof buf, "n(%d)", e.op.integer);
        return buf;
    case op::VARIABLE:
        std::snprintf(buf, sizeof buf, "v%d", e.op.variable);
        return buf;
    default:
        break;
    }
    std::string out = op::name(e.op.id);
    if (op::is_internal_variant(e.op.id)) out += "#" + std::to_string(e.op.id);
    if (e.op.integer || e.op.variable || e.op.index || e.op.value != 0.0) {
        std::snprintf(buf, sizeof buf, "{i=%d,v=%d,k=%d,c=%g}", e.op.integer, e.op.variable, e.op.index, e.op.value);
        out += buf;
    }
    out += "(";
    for (std::size_t i = 0; i < e.children.size(); ++i) out += (i ? ", " : "") + show(e.children[i]);
    return out + ")";
}

Context with_names(std::vector<std::string> names) {
    Context ctx;
    for (std::size_t i = 0; i < names.size(); ++i) ctx.add_variable(names[i], static_cast<int>(i));
    return ctx;
}

// x, y, z, a, b, c at 0 to 5.
const Context& plain() {
    static const Context ctx = with_names({"x", "y", "z", "a", "b", "c"});
    return ctx;
}

struct Case {
    const char* text;
    int status;
    const char* tree;  // show() of the result; "nan" for the NaN constant
};

void check(const std::vector<Case>& cases, const Context& ctx) {
    for (const Case& k : cases) {
        Expression out;
        const int status = parse_expression(k.text, ctx, out);
        const std::string expected = std::string(k.tree) == "nan" ? "c(nan)" : k.tree;
        EXPECT_EQ(status, k.status) << "text '" << k.text << "'";
        EXPECT_EQ(show(out), expected) << "text '" << k.text << "'";
    }
}

int height(const Expression& e) {
    int h = 0;
    for (const Expression& c : e.children) h = std::max(h, height(c));
    return h + 1;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(ExpressionParse, PrecedenceAndGrouping) {
    check({
              {"x + y*z", -1, "add(v0, multiply(v1, v2))"},
              {"x - y - z", -1, "subtract(subtract(v0, v1), v2)"},
              {"x + y + z", -1, "add(add(v0, v1), v2)"},
              {"x/y*z", -1, "multiply(divide(v0, v1), v2)"},
              {"-x^2", -1, "negate(pow(v0, n(2)))"},
              {"(-2)^2", -1, "pow(n(-2), n(2))"},
              {"2^-1", -1, "pow(n(2), n(-1))"},
              {"x^y^z", -1, "pow(pow(v0, v1), v2)"},
              {"x^2!", -1, "factorial(pow(v0, n(2)))"},
              {"x!^2", -1, "pow(factorial(v0), n(2))"},
              {"x!!", -1, "factorial(factorial(v0))"},
              {"a != b", -1, "equation_equal(factorial(v3), v4)"},
              {"!x", -1, "not(v0)"},
              {"~x", -1, "not(v0)"},
              {"-2", -1, "n(-2)"},
              {"-x", -1, "negate(v0)"},
              {"-(2)", -1, "negate(n(2))"},
              {"-pi", -1, "negate(c(3.1415926535897931))"},
              {"-inf", -1, "c(-inf)"},
              {"+2", -1, "n(2)"},
              {"+ + x", -1, "v0"},
              {"-x*y", -1, "multiply(negate(v0), v1)"},
              {"a = b", -1, "equation_equal(v3, v4)"},
              {"a == b", -1, "equation_equal(v3, v4)"},
              {"a = = b", -1, "equation_equal(v3, v4)"},
              {"a := b", -1, "equation_equal(v3, v4)"},
              {"a := b = c", -1, "equation_equal(v3, equation_equal(v4, v5))"},
              {"a = b := c", -1, "equation_equal(equation_equal(v3, v4), v5)"},
              {"a & b | c", -1, "or(and(v3, v4), v5)"},
              {"a && b", -1, "and(v3, v4)"},
              {"a || b | c", -1, "or(or(v3, v4), v5)"},
              {"a < b = c", -1, "equation_equal(less(v3, v4), v5)"},
              {"a < b < c", -1, "less(less(v3, v4), v5)"},
              {"a <= b", -1, "less_or_equal(v3, v4)"},
              {"a >= b > c", -1, "greater(greater_or_equal(v3, v4), v5)"},
              {"a + b = c * x", -1, "equation_equal(add(v3, v4), multiply(v5, v0))"},
              {"((x))", -1, "v0"},
              // What matches nothing, or stops early.
              {"-2^2", 0, "nan"},
              {"-2!", 0, "nan"},
              {"- 2", 0, "nan"},
              {"--x", 0, "nan"},
              {"+-x", 0, "nan"},
              {"!!x", 0, "nan"},
              {"2^-x", 1, "n(2)"},
              {"a < = b", 2, "v3"},
              {"(a, b)", 0, "nan"},
              {"x + y z", 2, "v0"},
              {"x +", 2, "v0"},
          },
          plain());
}

TEST(ExpressionParse, NumbersAndConstants) {
    check({
              {"2", -1, "n(2)"},
              {"007", -1, "n(7)"},
              {"2.0", -1, "c(2)"},
              {"2.", -1, "c(2)"},
              {".5", -1, "c(0.5)"},
              {"2e3", -1, "c(2000)"},
              {"3E2", -1, "c(300)"},
              {"3000000000", -1, "c(3000000000)"},
              {"2147483647", -1, "n(2147483647)"},
              {"-2147483648", -1, "n(-2147483648)"},
              {"2147483648", -1, "c(2147483648)"},
              {"2 .5", 2, "c(2)"},
              {"2 e", 2, "c(2)"},
              {"2e", 0, "nan"},
              {"3.e", 0, "nan"},
              {"2e+", 0, "nan"},
              {"1e400", -1, "c(inf)"},
              {"-1e400", -1, "c(-inf)"},
              {"1e-400", -1, "c(0)"},
              {("1" + std::string(400, '0')).c_str(), -1, "c(inf)"},
              {("0." + std::string(400, '0') + "1e3").c_str(), -1, "c(0)"},
              {"pi", -1, "c(3.1415926535897931)"},
              {"Pi", -1, "c(3.1415926535897931)"},
              {"PI", -1, "c(3.1415926535897931)"},
              {"pI", 0, "nan"},
              {"nan", -1, "c(nan)"},
              {"NAN", -1, "c(nan)"},
              {"inf", -1, "c(inf)"},
              {"Inf", -1, "c(inf)"},
              {"infinity", -1, "c(inf)"},
              {"TRUE", -1, "c(1)"},
              {"true", -1, "c(1)"},
              {"False", -1, "c(0)"},
              {"pi r", 0, "nan"},
              {"pi*2", -1, "multiply(c(3.1415926535897931), n(2))"},
              {"(nan)", -1, "c(nan)"},
              {"(+inf)", -1, "c(inf)"},
              {"(-inf)", -1, "c(-inf)"},
          },
          plain());
}

TEST(ExpressionParse, VariablesAndNames) {
    check({
              {"x", -1, "v0"},
              {"x1", 0, "nan"},
              {"x y", 0, "nan"},
              {"x_1", 1, "v0"},
              {"_0", -1, "v0"},
              {"_3", -1, "v3"},
              {"_7", -1, "v7"},
              {"_ 3", -1, "v3"},
              {"_+3", -1, "v3"},
              {"_-1", -1, "v-1"},
              {"_3a", 0, "nan"},
              {"_2147483648", 0, "nan"},
              {"foo", 0, "nan"},
              {"foo(x)", 0, "nan"},
              {"s in(x)", 0, "nan"},
              {"  x", -1, "v0"},
              {"  x + 1  ", -1, "add(v0, n(1))"},
          },
          plain());

    // Names that also read as constants, numbers, operators and longer names.
    check({
              {"pi", -1, "v0"},
              {"e", -1, "v1"},
              {"3", -1, "v2"},
              {"30", -1, "n(30)"},
              {"sin", -1, "v3"},
              {"sin(x)", -1, "sin(v4)"},
              {"sin (x)", -1, "sin(v4)"},
              {"x1", -1, "v5"},
              {"x", -1, "v4"},
              {"N", -1, "v6"},
              {"N()", -1, "N()"},
              {"e2", 0, "nan"},
              {"2e", 0, "nan"},
              {"dup", -1, "v8"},
              {"_7", -1, "v7"},
              {" w", 0, "nan"},
          },
          with_names({"pi", "e", "3", "sin", "x", "x1", "N", "", "dup", "dup", " w"}));
}

TEST(ExpressionParse, CallsByName) {
    check({
              {"sin(x)", -1, "sin(v0)"},
              {"atan2(y, x)", -1, "atan2(v1, v0)"},
              {"atan(x)", -1, "atan(v0)"},
              {"add(a, b)", -1, "add(v3, v4)"},
              {"add(a, b, c)", -1, "add(v3, v4, v5)"},
              {"add(a)", -1, "add(v3)"},
              {"add()", -1, "add()"},
              {"pow(x)", -1, "pow(v0)"},
              {"density()", -1, "density()"},
              {"density(a)", -1, "density(v3)"},
              {"density(a, b, c, x)", -1, "density(v3, v4, v5, v0)"},
              {"if(a, b, c)", -1, "if(v3, v4, v5)"},
              {"D(x)", -1, "D(v0)"},
              {"D(x, y)", -1, "D(v0, v1)"},
              {"D(x, y, z)", -1, "D(v0, v1, v2)"},
              {"equal(a, b)", -1, "equal(v3, v4)"},
              {"N()", -1, "N()"},
              {"constant()", -1, "c(0)"},
              {"integer()", -1, "n(0)"},
              {"variable()", -1, "v0"},
              {"floor(x) + factorial(y) + gauss(z)", -1, "add(add(floor(v0), factorial(v1)), gauss(v2))"},
              {"greater_or_equal(a, b)", -1, "greater_or_equal(v3, v4)"},
              {"sin(x, y)", 0, "nan"},
              {"D(a, b, c, x)", 0, "nan"},
              {"if(a, b)", 0, "nan"},
              {"add(a, )", 0, "nan"},
              {"N(x)", 0, "nan"},
              {"N", 0, "nan"},
              {"custom0_()", 0, "nan"},
              {"sin(x", 0, "nan"},
              {"x + sin(y, z)", 2, "v0"},
          },
          plain());
}

TEST(ExpressionParse, EquationCallsAndHistoryForms) {
    check({
              {"f(x, y)", -1, "f_(v0, v1)"},
              {"f3(x)", -1, "f_{i=0,v=0,k=3,c=0}(v0)"},
              {"f 2 (x)", -1, "f_{i=0,v=0,k=2,c=0}(v0)"},
              {"f-1(x)", -1, "f_{i=0,v=0,k=-1,c=0}(v0)"},
              {"g()", -1, "f_{i=0,v=0,k=1,c=0}()"},
              {"g(x)", -1, "f_{i=0,v=0,k=1,c=0}(v0)"},
              {"f", 0, "nan"},
              {"f_2(x)", 0, "nan"},
              {"f3000000000(x)", 0, "nan"},
              {"f(x) + delay(y, 3000000000)", 5, "f_(v0)"},
              {"delay(x, 2)", -1, "delay#45{i=2,v=0,k=0,c=0}()"},
              {"delay(y, 2)", -1, "delay#45{i=2,v=1,k=1,c=0}()"},
              {"sma(_2, 10)", -1, "sma#46{i=10,v=2,k=2,c=0}()"},
              {"wma(x, 0)", -1, "wma#72()"},
              {"mma(z, 3)", -1, "mma#73{i=3,v=2,k=2,c=0}()"},
              {"smm(y, 4)", -1, "smm#74{i=4,v=1,k=1,c=0}()"},
              {"delay(x*1, 2)", -1, "delay#47{i=2,v=0,k=0,c=0}(multiply(v0, n(1)))"},
              {"delay(x + 1, 3)", -1, "delay#47{i=3,v=0,k=0,c=0}(add(v0, n(1)))"},
              {"delay((x), 3)", -1, "delay#47{i=3,v=0,k=0,c=0}(v0)"},
              {"delay(pi, 3)", -1, "delay#47{i=3,v=0,k=0,c=0}(c(3.1415926535897931))"},
              {"sma(x*y, 5)", -1, "sma#48{i=5,v=0,k=0,c=0}(multiply(v0, v1))"},
              {"wma(-x, 1)", -1, "wma#75{i=1,v=0,k=0,c=0}(negate(v0))"},
              {"mma(x/y, 1)", -1, "mma#76{i=1,v=0,k=0,c=0}(divide(v0, v1))"},
              {"smm(x + y, -1)", -1, "smm#77{i=-1,v=0,k=0,c=0}(add(v0, v1))"},
              {"delay(x, -1)", -1, "delay#45{i=-1,v=0,k=0,c=0}()"},
              {"delay(x, 3.5)", 0, "nan"},
              {"delay(x, n)", 0, "nan"},
              {"delay(x)", 0, "nan"},
          },
          plain());
}

TEST(ExpressionParse, Latin1BlanksLettersAndOffsets) {
    const Context ctx = with_names({"x", "\xE9t\xE9", "y\xB2"});
    check({
              {"\xA0x\xA0+\tx\n", -1, "add(v0, v0)"},
              {"\xE9t\xE9 * 2", -1, "multiply(v1, n(2))"},
              {"y\xB2", -1, "v2"},
              // The word test sees a Latin-1 letter (0xE9) or superscript digit (0xB9).
              {"x\xE9", 0, "nan"},
              {"x\xB9", 0, "nan"},
              {"2 + pi\xC0", 2, "n(2)"},
              // Not letters: the multiplication sign 0xD7 and the masculine ordinal 0xBA.
              {"x\xD7", 1, "v0"},
              {"x\xBA", 1, "v0"},
              // Offsets count bytes.
              {"\xE9t\xE9 + 1 )", 8, "add(v1, n(1))"},
          },
          ctx);
}

TEST(ExpressionParse, EntryPointsAndStatus) {
    const Context& ctx = plain();
    struct Entry {
        const char* text;
        int status;
        const char* partial;  // what parse_expression leaves; from_text gives it only with -1
    };
    const Entry cases[] = {
        {"", 0, "nan"},        {"   ", 0, "nan"},      {"x + 1  ", -1, "add(v0, n(1))"},
        {"x + 1 )", 6, "add(v0, n(1))"}, {"x +", 2, "v0"}, {"  )", 0, "nan"},
        {"-2^2", 0, "nan"},    {"  x", -1, "v0"},      {"<none>", 0, "nan"},
    };
    for (const Entry& k : cases) {
        Expression out = Expression(Op::var(42));  // overwritten in every outcome
        EXPECT_EQ(parse_expression(k.text, ctx, out), k.status) << k.text;
        const std::string partial = std::string(k.partial) == "nan" ? "c(nan)" : k.partial;
        EXPECT_EQ(show(out), partial) << k.text;
        EXPECT_EQ(show(Expression::from_text(k.text, ctx)), k.status == -1 ? partial : "c(nan)") << k.text;
    }

    // One grammar for many texts gives what fresh grammars give, whatever came before.
    Expression_grammar grammar(ctx);
    for (int round = 0; round < 2; ++round) {
        for (const Entry& k : cases) {
            Expression reused, fresh;
            EXPECT_EQ(grammar.parse(k.text, reused), parse_expression(k.text, ctx, fresh)) << k.text;
            EXPECT_EQ(show(reused), show(fresh)) << k.text;
        }
    }

    // The grammar copies the names: a later change of the context is seen by the next grammar only.
    Context changing = with_names({"x"});
    Expression_grammar before(changing);
    changing.variable_names[0] = "w";
    Expression out;
    EXPECT_EQ(before.parse("x", out), -1);
    EXPECT_EQ(parse_expression("x", changing, out), 0);
    EXPECT_EQ(parse_expression("w", changing, out), -1);
}

// The call forms share one lookup of the name; that holds only while no operator name can also
// start an equation call or a history form, and while each name stands for one operator.
TEST(ExpressionParse, OperatorNamesKeepTheCallFormsApart) {
    const std::vector<std::string> history = {"delay", "sma", "wma", "mma", "smm"};
    std::vector<std::string> names;
    for (int id = 0; id < op::OP_COUNT; ++id)
        if (!op::is_custom(id) && id != op::CALL && !op::is_internal_variant(id)) names.push_back(op::name(id));
    for (const std::string& n : names) {
        EXPECT_EQ(std::count(names.begin(), names.end(), n), 1) << n;
        for (const std::string& h : history) {
            EXPECT_NE(h.compare(0, n.size(), n), 0) << n << " prefixes " << h;
            EXPECT_NE(n.compare(0, h.size(), h), 0) << h << " prefixes " << n;
        }
        // "f" or "g" followed by "(", a sign or a digit begins an equation call.
        if (n.size() > 1 && (n[0] == 'f' || n[0] == 'g')) {
            EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(n[1])) || n[1] == '_') << n;
        }
        EXPECT_NE(n, "f");
        EXPECT_NE(n, "g");
    }
    for (int id = 0; id < op::OP_COUNT; ++id) EXPECT_LE(op::arity(id), 3) << id;
}

TEST(ExpressionParse, NestingIsBounded) {
    const Context& ctx = plain();
    Expression out;

    // Brackets and call arguments: the deepest allowed nesting is read, one more level is not.
    const int deepest = max_parse_nesting - 1;  // the whole text is the first level
    const std::string ok = std::string(deepest, '(') + "x" + std::string(deepest, ')');
    EXPECT_EQ(parse_expression(ok, ctx, out), -1);
    EXPECT_EQ(show(out), "v0");
    const std::string deep = "(" + ok + ")";
    EXPECT_EQ(parse_expression(deep, ctx, out), 0);
    EXPECT_EQ(parse_expression("x + " + deep, ctx, out), 2);
    EXPECT_EQ(parse_expression(repeat("sin(", deepest) + "x" + repeat(")", deepest), ctx, out), -1);
    EXPECT_EQ(parse_expression(repeat("sin(", deepest + 1) + "x" + repeat(")", deepest + 1), ctx, out), 0);
    EXPECT_EQ(parse_expression("y*" + repeat("add(", deepest + 1) + "x" + repeat(", y)", deepest + 1), ctx, out), 1);
    EXPECT_EQ(show(out), "v1");

    // A client's 100,000 opening brackets stop at the bound instead of exhausting the stack.
    EXPECT_EQ(parse_expression(std::string(100000, '('), ctx, out), 0);
    EXPECT_EQ(parse_expression(std::string(100000, '(') + "x" + std::string(100000, ')'), ctx, out), 0);
    EXPECT_EQ(parse_expression("x*" + repeat("delay(", 100000), ctx, out), 1);

    // Chains without brackets build tall trees; they are read up to the height bound.
    struct Chain {
        std::string first, step;
    };
    for (const Chain& k : {Chain{"x", " + y"}, Chain{"x", "^2"}, Chain{"x", "!"}, Chain{"x", " = y"},
                           Chain{"x", " < y"}, Chain{"x", " & y"}, Chain{"x", " := y"}}) {
        const std::string text = k.first + repeat(k.step, max_parse_height + 5);
        const int status = parse_expression(text, ctx, out);
        const std::size_t stop = k.first.size() + (max_parse_height - 1) * k.step.size() + (k.step[0] == ' ' ? 1 : 0);
        EXPECT_EQ(status, static_cast<int>(stop)) << k.step;
        EXPECT_EQ(height(out), max_parse_height) << k.step;
        EXPECT_EQ(parse_expression(k.first + repeat(k.step, max_parse_height - 1), ctx, out), -1) << k.step;
    }
}

TEST(ExpressionParse, NestedRetriesDoNotMultiply) {
    // Each of these would be read 2^40 or 3^40 times if every alternative re-read its arguments.
    const Context& ctx = plain();
    std::string powers = "x", sums = "x", derivatives = "x", calls = "x";
    for (int i = 0; i < 40; ++i) {
        powers = "(" + powers + "^1)";
        sums = "add(" + sums + ", b, c)";
        derivatives = "D(" + derivatives + ", b, c)";
        calls = "sin(" + calls + ", b)";
    }
    const auto start = std::chrono::steady_clock::now();
    Expression out;
    EXPECT_EQ(parse_expression(powers, ctx, out), -1);
    EXPECT_EQ(height(out), 41);
    EXPECT_EQ(parse_expression(sums, ctx, out), -1);
    EXPECT_EQ(out.node_count(), 121u);
    EXPECT_EQ(parse_expression(derivatives, ctx, out), -1);
    EXPECT_EQ(out.node_count(), 121u);
    EXPECT_EQ(parse_expression(calls, ctx, out), 0);
    // A generous bound: the reads take well under a millisecond each.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

namespace {

// A random tree of forms the printer writes and the reader reads back.
Expression random_tree(Rand48& rng, int depth) {
    auto pick = [&](std::uint32_t n) { return static_cast<int>(rng.uniform_index(n)); };
    auto child = [&] { return random_tree(rng, depth - 1); };
    const int kind = depth <= 0 ? pick(4) : pick(16);
    switch (kind) {
    case 0: return Expression(Op::var(pick(3)));
    case 1: return Expression(Op::integer_constant(pick(21) - 10));
    case 2: {
        const double values[] = {0.5, -1.25, 1e-7, 3.5e20, 1234.5678, -0.001, 2.0};
        return Expression(Op::constant(values[pick(7)]));
    }
    case 3: {
        Op o(op::ROW_COUNT);
        return Expression(o);
    }
    case 4: case 5: case 6: {
        const op::OP_ID infix[] = {op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE, op::POW, op::EQUATION_EQUAL};
        return Expression(Op(infix[pick(6)]), {child(), child()});
    }
    case 7: {
        const op::OP_ID unary[] = {op::NEGATE, op::SIN, op::EXP, op::FACTORIAL, op::NOT, op::SQRT, op::MEAN};
        op::OP_ID id = unary[pick(7)];
        Expression a = child();
        // The printer writes negate over a product or power unbracketed, which is unreadable when
        // a number comes first ("--2*x", "-4^x").
        if (id == op::NEGATE && (a.op.id == op::MULTIPLY || a.op.id == op::DIVIDE || a.op.id == op::POW)) id = op::SIN;
        return Expression(Op(id), {std::move(a)});
    }
    case 8: {
        const op::OP_ID binary[] = {op::MIN, op::ATAN2, op::LESS, op::AND, op::MOD, op::EQUAL};
        return Expression(Op(binary[pick(6)]), {child(), child()});
    }
    case 9: return Expression(Op(op::IF), {child(), child(), child()});
    case 10: {
        std::vector<Expression> kids;
        for (int i = pick(4) + 3; i > 0; --i) kids.push_back(child());
        return Expression(Op(op::ADD), std::move(kids));
    }
    case 11: {
        Op o(op::CALL);
        o.index = pick(3);
        std::vector<Expression> kids;
        for (int i = pick(3); i > 0; --i) kids.push_back(child());
        return Expression(o, std::move(kids));
    }
    case 12: {
        Op o(pick(2) ? op::DELAY_COLUMN : op::SMM_COLUMN);
        o.integer = pick(5) + 1;
        o.variable = o.index = pick(3);
        return Expression(o);
    }
    case 13: {
        Op o(pick(2) ? op::SMA : op::WMA);
        o.integer = pick(5) + 1;
        return Expression(o, {Expression(Op(op::COS), {child()})});
    }
    case 14: return Expression(Op(op::D), {child(), child()});
    default: return Expression(Op(op::MULTIPLY), {child(), child(), child()});
    }
}

}  // namespace

// Every printed tree reads back whole. The reader nests chains to the left, reads a whole-valued
// constant as an integer and the like, so the first reading may differ from the printed tree; but
// a tree that was read comes back unchanged from its own text.
TEST(ExpressionParse, PrintedTreesReadBack) {
    Context ctx = with_names({"x", "y", "z"});
    ctx.equation_count = 3;
    Rand48 rng(7);
    for (int i = 0; i < 3000; ++i) {
        const Expression tree = random_tree(rng, 1 + i % 5);
        for (const char* format : {"%.15g", "%.10g"}) {
            const std::string text = tree.to_text(ctx, format);
            Expression once, twice;
            ASSERT_EQ(parse_expression(text, ctx, once), -1) << text;
            const std::string again = once.to_text(ctx, format);
            ASSERT_EQ(parse_expression(again, ctx, twice), -1) << again;
            ASSERT_EQ(show(twice), show(once)) << text << "\n" << again;
        }
    }
    // Where no regrouping applies, the tree itself comes back.
    for (const char* text : {"x + y*z", "sin(x) - f2(y, 3)/2.5", "delay(y, 2) + sma(x*y, 3)", "if(less(x, y), N(), -z)",
                             "(x^2)^3 = y", "f0(x) + f1() + 1e-7*(-2)"}) {
        Expression once;
        ASSERT_EQ(parse_expression(text, ctx, once), -1) << text;
        EXPECT_EQ(once.to_text(ctx, "%.15g"), text);
    }
}

// What the printer writes but the reader refuses. The printer never brackets a product,
// quotient or power under negate, nor a base of "^" whose value is -0; the reader takes no "-"
// directly before a signed number or before a number that carries "^". So negate over a product
// whose text starts with "-" ("--2*x", "--x*y"), negate over a power of a number ("-4^x") and -0
// as a base ("-0^x") do not read back; nor do the texts without a text form of their own:
// custom operators, a history form without its operand, ids outside the set and constants
// printed without a number format.
TEST(ExpressionParse, PrintedTextsThatDoNotReadBack) {
    const Context ctx = with_names({"x", "y"});
    const Expression x(Op::var(0)), y(Op::var(1));
    auto node = [](op::OP_ID id, std::vector<Expression> kids) { return Expression(Op(id), std::move(kids)); };
    auto neg = [&](Expression a) { return node(op::NEGATE, {std::move(a)}); };
    Op lagged(op::DELAY);
    lagged.integer = 2;
    struct Case {
        Expression tree;
        const char* format;
        const char* text;
        int status;
    };
    const Case cases[] = {
        {neg(node(op::MULTIPLY, {Expression(Op::integer_constant(-2)), x})), "%.15g", "--2*x", 0},
        {neg(node(op::DIVIDE, {Expression(Op::constant(-2.5)), x})), "%.15g", "--2.5/x", 0},
        {neg(node(op::MULTIPLY, {neg(x), y})), "%.15g", "--x*y", 0},
        {neg(node(op::POW, {Expression(Op::integer_constant(4)), x})), "%.15g", "-4^x", 0},
        {neg(node(op::MULTIPLY, {node(op::POW, {Expression(Op::constant(1.5)), x}), y})), "%.15g", "-1.5^x*y", 0},
        {node(op::POW, {Expression(Op::constant(-0.0)), x}), "%.15g", "-0^x", 0},
        {node(op::ADD, {x, neg(node(op::MULTIPLY, {Expression(Op::integer_constant(-2)), y}))}), "%.15g",
         "x + --2*y", 2},
        {node(op::CUSTOM1, {x}), "%.15g", "custom1_", 0},
        {Expression(lagged), "%.15g", "delay(???, 2)", 0},
        {Expression(Op(static_cast<op::OP_ID>(83))), "%.15g", "???", 0},
        {Expression(Op::constant(2.5)), nullptr, "c_", 0},
    };
    for (const Case& k : cases) {
        const std::string text = k.tree.to_text(ctx, k.format);
        EXPECT_EQ(text, k.text);
        Expression out;
        EXPECT_EQ(parse_expression(text, ctx, out), k.status) << text;
    }
}

// Texts spliced from the grammar's own tokens and stray bytes: any of them is read without harm,
// with a status inside the text, and from_text agrees with the status.
TEST(ExpressionParse, TokenSoupIsReadSafely) {
    const char* tokens[] = {"x", "y", "_", "_1", "2", "-", "+", "*", "/", "^", "!", "~", "=", ":=", "<", "<=", ">",
                            "&", "|", "(", ")", ",", " ", "\xA0", "\xE9", "sin", "add", "D", "if", "N", "f", "f2",
                            "g", "delay", "sma", "pi", "nan", "NAN(", "1e", "e5", ".", "3.5", "2147483648", "\t"};
    const Context& ctx = plain();
    Expression_grammar grammar(ctx);
    Rand48 rng(11);
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        for (int n = static_cast<int>(rng.uniform_index(12)); n >= 0; --n)
            text += tokens[rng.uniform_index(sizeof tokens / sizeof *tokens)];
        Expression out;
        const int status = grammar.parse(text, out);
        ASSERT_GE(status, -1) << text;
        ASSERT_LT(status, static_cast<int>(text.size()) + (text.empty() ? 1 : 0)) << text;
        if (status == 0) {
            ASSERT_EQ(show(out), "c(nan)") << text;
        }
        const Expression whole = Expression::from_text(text, ctx);
        ASSERT_EQ(show(whole), status == -1 ? show(out) : "c(nan)") << text;
    }
}
