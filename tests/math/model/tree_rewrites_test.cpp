/*
 * Exercises the Expression rewrites that reshape formula trees. They build nodes from operators,
 * turn integer powers into products and split nodes with surplus children into binary chains. They
 * also solve an equation for a call and renumber variables. Most cases are tables run on a copy of
 * the tree, checking both the changed flag a rewrite returns and the tree it leaves. The remaining
 * tests check the allowed-nesting table, pointwise trees, term collection and the search for an
 * equation's last call.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/nesting.hpp"
#include "math/model/node_builders.hpp"
#include "math/tree_builders.hpp"

using namespace math;

namespace {
using math::test_trees::c;
using math::test_trees::n;
using math::test_trees::var;
using math::test_trees::node;

const double nan_ = std::numeric_limits<double>::quiet_NaN();
// Every call here goes to equation 1.
Expression call(std::vector<Expression> args) { return math::test_trees::call(1, std::move(args)); }
// Shared leaves: variables 0, 1 and 2.
const Expression x = var(0), y = var(1), z = var(2);
Expression pow_(Expression a, Expression b) { return math::test_trees::pow(std::move(a), std::move(b)); }
// x raised to n, depth times over.
Expression tower(int depth, int n) {
    Expression t = x;
    // Each level wraps the tree built so far, so tower(6, 32) holds six nested powers of 32.
    for (int i = 0; i < depth; ++i) t = pow_(t, Expression(Op::integer_constant(n)));
    return t;
}
}  // namespace

TEST(NodeBuilders, WrapTheirOperands) {
    Expression a = x;
    // Binary operators rebuild their left operand in place and return it, so a becomes x - y and r
    // refers to a.
    Expression& r = a - y;
    EXPECT_EQ(&r, &a);
    EXPECT_EQ(a, node(op::SUBTRACT, {x, y}));
    a / a;  // the operand is copied before the node is rebuilt
    EXPECT_EQ(a, node(op::DIVIDE, {node(op::SUBTRACT, {x, y}), node(op::SUBTRACT, {x, y})}));
    EXPECT_EQ(math::log(x), node(op::LOG, {x}));
    EXPECT_EQ(math::exp(x), node(op::EXP, {x}));
    EXPECT_EQ(negate(x), node(op::NEGATE, {x}));
    Expression lagged{Op(op::ADD)};
    lagged.op.integer = 7;  // stale fields of the previous node do not survive
    lagged - x;
    EXPECT_EQ(lagged.op.integer, 0);
}

TEST(TreeRewrites, ExpandIntegerPowers) {
    struct Case {
        Expression tree;
        int max_exponent;
        Expression expected;
        bool changed;
    };
    // Exponents from 2 up to max_exponent, given as integers or whole doubles, become a flat
    // product of that many copies of the base. Inner powers are expanded as well, and anything
    // else is left as is and reported unchanged.
    const Case cases[] = {
        {pow_(x, c(2)), 32, node(op::MULTIPLY, {x, x}), true},
        {pow_(x, n(4)), 32, node(op::MULTIPLY, {x, x, x, x}), true},
        {pow_(node(op::ADD, {x, c(1)}), c(2.0)), 32,
         node(op::MULTIPLY, {node(op::ADD, {x, c(1)}), node(op::ADD, {x, c(1)})}), true},
        {pow_(pow_(x, n(2)), n(2)), 32,
         node(op::MULTIPLY, {node(op::MULTIPLY, {x, x}), node(op::MULTIPLY, {x, x})}), true},
        {node(op::SIN, {pow_(x, n(3))}), 3, node(op::SIN, {node(op::MULTIPLY, {x, x, x})}), true},
        {node(op::ADD, {x, y}), 32, node(op::ADD, {x, y}), false},
        {pow_(x, c(2.5)), 32, pow_(x, c(2.5)), false},
        {pow_(x, y), 32, pow_(x, y), false},
        {pow_(x, c(nan_)), 32, pow_(x, c(nan_)), false},
        {node(op::POW, {x, n(2), n(3)}), 32, node(op::POW, {x, n(2), n(3)}), false},
        // Exponents below 2 make no product, and huge ones are bounded by the caller.
        {pow_(x, n(1)), 32, pow_(x, n(1)), false},
        {pow_(x, n(0)), 32, pow_(x, n(0)), false},
        {pow_(x, n(-2)), 32, pow_(x, n(-2)), false},
        {pow_(x, n(1000000)), 32, pow_(x, n(1000000)), false},
        {pow_(x, c(1e300)), 32, pow_(x, c(1e300)), false},
        {pow_(x, c(-1e300)), 32, pow_(x, c(-1e300)), false},
        {pow_(x, n(33)), 32, pow_(x, n(33)), false},
        // Nested powers multiply their copies: 32^6 copies of x are refused as a whole.
        {tower(6, 32), 32, tower(6, 32), false},
    };
    for (const auto& k : cases) {
        Expression t = k.tree;
        EXPECT_EQ(t.expand_integer_powers(k.max_exponent), k.changed);
        EXPECT_EQ(t, k.expected);
    }
}

TEST(TreeRewrites, NestSurplusChildren) {
    // Four children become a left-leaning chain of binary ADDs, ((x + y) + z) + 1.
    Expression sum = node(op::ADD, {x, y, z, c(1)});
    EXPECT_TRUE(sum.nest_surplus_children());
    EXPECT_EQ(sum, node(op::ADD, {node(op::ADD, {node(op::ADD, {x, y}), z}), c(1)}));

    Expression diff = node(op::SUBTRACT, {x, y, z});
    // A three-child SUBTRACT is kept as it is and reported unchanged.
    EXPECT_FALSE(diff.nest_surplus_children());
    EXPECT_EQ(diff, node(op::SUBTRACT, {x, y, z}));
    Expression pair = node(op::ADD, {x, y});
    EXPECT_FALSE(pair.nest_surplus_children());

    // Children of any node are nested, and the chain keeps every operator field.
    Op eq(op::EQUATION_EQUAL);
    eq.integer = 9;
    Expression inner(eq, {x, y, z});
    Expression outer = node(op::SUBTRACT, {inner, node(op::MULTIPLY, {x, y, z})});
    // The rewrite descends into children: the EQUATION_EQUAL and the MULTIPLY below the SUBTRACT
    // are both chained, and each level of the equation chain keeps integer 9.
    EXPECT_TRUE(outer.nest_surplus_children());
    const Expression& chain = outer.children[0];
    EXPECT_EQ(chain.op.integer, 9);
    EXPECT_EQ(chain.children[0].op.integer, 9);
    EXPECT_EQ(outer.children[1], node(op::MULTIPLY, {node(op::MULTIPLY, {x, y}), z}));
}

TEST(TreeRewrites, IsolateEquationCall) {
    const Expression f = call({x});
    struct Case {
        Expression left_side, right_side;
        bool ok;
        Expression left;
    };
    // Operators around the call are undone one at a time on the other side: y = 2 * f gives y / 2,
    // and y = 5 - f gives 5 - y. SIN is dropped rather than inverted, on either side. An equation
    // without a call, or with a call that has no arguments, isolates nothing.
    const Case cases[] = {
        {y, node(op::MULTIPLY, {c(2), f}), true, node(op::DIVIDE, {y, c(2)})},
        {node(op::ADD, {f, c(3)}), y, true, node(op::SUBTRACT, {y, c(3)})},
        {y, node(op::SUBTRACT, {c(5), f}), true, node(op::SUBTRACT, {c(5), y})},
        {y, node(op::SUBTRACT, {f, c(5)}), true, node(op::ADD, {y, c(5)})},
        {y, node(op::DIVIDE, {c(1), f}), true, node(op::DIVIDE, {c(1), y})},
        {y, node(op::DIVIDE, {f, c(4)}), true, node(op::MULTIPLY, {y, c(4)})},
        {y, node(op::EXP, {f}), true, node(op::LOG, {y})},
        {y, node(op::LOG, {f}), true, node(op::EXP, {y})},
        {y, node(op::NEGATE, {f}), true, node(op::NEGATE, {y})},
        {y, node(op::SIN, {f}), true, y},
        {node(op::SIN, {y}), node(op::SIN, {f}), true, y},
        // The sum of three is nested first: (c(1) + c(2)) + f.
        {y, node(op::ADD, {c(1), c(2), f}), true, node(op::SUBTRACT, {y, node(op::ADD, {c(1), c(2)})})},
        // Two nested operations are undone outside in.
        {y, node(op::EXP, {node(op::MULTIPLY, {c(2), f})}), true, node(op::DIVIDE, {node(op::LOG, {y}), c(2)})},
        {y, node(op::ADD, {x, c(1)}), false, Expression()},
        {y, node(op::MULTIPLY, {c(2), call({})}), false, Expression()},
    };
    for (const auto& k : cases) {
        const Expression equation = node(op::EQUATION_EQUAL, {k.left_side, k.right_side});
        Expression left, right;
        EXPECT_EQ(equation.isolate_equation_call(left, right), k.ok);
        if (k.ok) {
            EXPECT_EQ(left, k.left);
            EXPECT_EQ(right, f);
        }
    }
    // The call with the most arguments is followed.
    const Expression two = call({x, y});
    const Expression equation = node(op::EQUATION_EQUAL, {z, node(op::ADD, {node(op::SIN, {f}), two})});
    Expression left, right;
    EXPECT_TRUE(equation.isolate_equation_call(left, right));
    EXPECT_EQ(right, two);
    EXPECT_EQ(left, node(op::SUBTRACT, {z, node(op::SIN, {f})}));
    // An equation node without two sides isolates nothing.
    EXPECT_FALSE(node(op::EQUATION_EQUAL, {f}).isolate_equation_call(left, right));
}

TEST(TreeRewrites, RemapVariables) {
    // The table is indexed by old variable number: var 3 becomes 1 and var 0 becomes 7, while -1
    // and 9 lie outside it and are kept. A remapped node is rebuilt as a bare variable, which
    // clears value, index and children.
    Expression v3 = var(3);
    v3.op.value = 5;
    v3.op.index = 2;
    v3.children.push_back(c(1));
    Expression t = node(op::ADD, {v3, var(-1), var(9), var(0)});
    t.remap_variables({7, 0, 0, 1});
    EXPECT_EQ(t, node(op::ADD, {var(1), var(-1), var(9), var(7)}));
    EXPECT_EQ(t.children[0].op.value, 0.0);
    EXPECT_EQ(t.children[0].op.index, 0);
    EXPECT_TRUE(t.children[0].children.empty());
}

TEST(TreeRewrites, PointwiseTrees) {
    // DELAY_COLUMN and SIN are accepted; a single MEAN, call, DELAY or id outside the table makes
    // the whole tree non-pointwise.
    Op delay(op::DELAY_COLUMN);
    EXPECT_TRUE(node(op::ADD, {Expression(delay), node(op::SIN, {x})}).is_pointwise_tree());
    EXPECT_FALSE(node(op::ADD, {x, node(op::MEAN, {x})}).is_pointwise_tree());
    EXPECT_FALSE(node(op::ADD, {x, call({x})}).is_pointwise_tree());
    EXPECT_FALSE(node(op::DELAY, {x}).is_pointwise_tree());
    EXPECT_FALSE(Expression(Op(static_cast<op::OP_ID>(90))).is_pointwise_tree());
}

TEST(Nesting, AllowedNestingTable) {
    struct Case {
        int parent, k, child;
        bool direct, allowed;
    };
    // The arguments are parent, argument position, child and the direct flag. Direct matters for
    // some pairs: NEGATE directly under NEGATE is refused but allowed otherwise, while EXP under
    // EXP is refused either way. Position matters too, since MOD takes a VARIABLE at 0 but not at
    // 1, and id 83 is refused.
    const Case cases[] = {
        {op::SIN, 0, op::DIVIDE, true, false},   {op::SIN, 0, op::MULTIPLY, false, true},
        {op::EXP, 0, op::EXP, false, false},     {op::LOG, 0, op::POW, true, false},
        {op::LOG, 0, op::DIVIDE, true, true},    {op::TANH, 0, op::GAUSS, true, true},
        {op::NEGATE, 0, op::NEGATE, true, false}, {op::NEGATE, 0, op::NEGATE, false, true},
        {op::IF, 0, op::GREATER, true, true},    {op::IF, 0, op::CONSTANT, true, false},
        {op::IF, 0, op::CONSTANT, false, true},  {op::IF, 1, op::CONSTANT, true, true},
        {op::MOD, 1, op::CONSTANT, true, true},  {op::MOD, 1, op::VARIABLE, true, false},
        {op::MOD, 0, op::VARIABLE, true, true},  {op::LESS, 0, op::IF, false, false},
        {op::LESS, 1, op::AND, true, false},     {op::LESS, 1, op::TANH, true, true},
        {op::ADD, 0, op::MEAN, true, false},     {op::MEAN, 0, op::VARIABLE, true, false},
        {op::ADD, 0, 83, true, false},           {op::MAX, 1, op::IF, true, true},
        {op::SIN, 0, op::WMA_COLUMN, true, true}, {op::SIN, 0, op::WMA, true, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(is_allowed_nesting(k.parent, k.k, k.child, k.direct), k.allowed)
            << k.parent << " " << k.k << " " << k.child << " " << k.direct;
}

TEST(TreeRewrites, FlattenSumsAndProductsThenCollectAdditiveTerms) {
    const Expression a = c(2), b = var(1), d = var(3);
    auto add = [](std::vector<Expression> k) { return node(op::ADD, std::move(k)); };
    auto mul = [](std::vector<Expression> k) { return node(op::MULTIPLY, std::move(k)); };
    struct Case {
        Expression tree;
        Expression flat;
        bool changed;
        std::vector<Expression> terms;
    };
    // 1 * x stays a product: neither rewrite simplifies constant factors.
    const Expression cx = mul({c(1), x});
    // Flattening splices children with the same operator as their parent into it. Term collection
    // then gathers summands, looking through SUBTRACT and NEGATE, and any other node is a single
    // term.
    const std::vector<Case> cases = {
        {add({c(0), cx}), add({c(0), cx}), false, {c(0), cx}},
        {node(op::SUBTRACT, {x, y}), node(op::SUBTRACT, {x, y}), false, {x, y}},
        {node(op::NEGATE, {x}), node(op::NEGATE, {x}), false, {x}},
        {node(op::SIN, {x}), node(op::SIN, {x}), false, {node(op::SIN, {x})}},
        // a (b c) + d: the inner product is spliced into the outer one.
        {add({mul({a, mul({b, z})}), d}), add({mul({a, b, z}), d}), true, {mul({a, b, z}), d}},
        // A spliced child of the same operator is looked at again; a product in a sum is a term.
        {add({add({add({x, y}), z}), mul({x, y})}), add({x, y, z, mul({x, y})}), true, {x, y, z, mul({x, y})}},
        // Signs are looked through at any depth, even inside a flattened sum.
        {add({node(op::SUBTRACT, {x, node(op::NEGATE, {y})}), z}), add({node(op::SUBTRACT, {x, node(op::NEGATE, {y})}), z}),
         false, {x, y, z}},
        // Another commutative operator with a surplus child is nested once, not further.
        {node(op::EQUATION_EQUAL, {x, y, z, d}), node(op::EQUATION_EQUAL, {node(op::EQUATION_EQUAL, {x, y, z}), d}), true,
         {node(op::EQUATION_EQUAL, {node(op::EQUATION_EQUAL, {x, y, z}), d})}},
    };
    for (const Case& k : cases) {
        Expression t = k.tree;
        EXPECT_EQ(t.flatten_sums_and_products(), k.changed);
        EXPECT_EQ(t, k.flat);
        std::vector<Expression> terms;
        t.collect_additive_terms(terms);
        EXPECT_EQ(terms, k.terms);
    }
}

TEST(TreeRewrites, LastCallOfEquationInPreOrder) {
    // The search returns a pointer into the tree at the last matching call in pre-order, or
    // nullptr when there is none.
    Expression first = math::test_trees::call(2, {x}), second = math::test_trees::call(2, {y});
    // The call nested in the first call's argument comes after it in pre-order.
    Expression nested = math::test_trees::call(2, {math::test_trees::call(2, {z})});
    const Expression t = node(op::ADD, {first, node(op::SIN, {second})});
    ASSERT_NE(t.last_call_of_equation(2), nullptr);
    EXPECT_EQ(*t.last_call_of_equation(2), second);
    EXPECT_EQ(*nested.last_call_of_equation(2), math::test_trees::call(2, {z}));
    EXPECT_EQ(t.last_call_of_equation(1), nullptr);
    const Expression own = call({x});
    // The root itself is a candidate, so the pointer is the address of own.
    EXPECT_EQ(own.last_call_of_equation(1), &own);
}
