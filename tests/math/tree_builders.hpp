#pragma once
// Small builders the math tests share for writing expression trees and equations by hand.
// Ids are taken as int so that tests can name an operator or pass a raw (even invalid) id.

#include <utility>
#include <vector>

#include "math/model/expression.hpp"
#include "math/model/op.hpp"
#include "math/model/register_code.hpp"

namespace math {
namespace test_trees {

inline Expression c(double v) { return Expression(Op::constant(v)); }
inline Expression n(int v) { return Expression(Op::integer_constant(v)); }
inline Expression x(int v) { return Expression(Op::var(v)); }
inline Expression var(int v) { return Expression(Op::var(v)); }

inline Expression node(int id, std::vector<Expression> kids = {}) {
    return Expression(Op(static_cast<op::OP_ID>(id)), std::move(kids));
}

// A node that carries a lag or window length n and, for column forms, a column index.
inline Expression with_n(int id, int n, std::vector<Expression> kids = {}, int index = 0) {
    Op o(static_cast<op::OP_ID>(id));
    o.integer = n;
    o.index = index;
    return Expression(o, std::move(kids));
}

// A call of equation `equation` of the solution with the given arguments.
inline Expression call(int equation, std::vector<Expression> args = {}) {
    Op o(op::CALL);
    o.index = equation;
    return Expression(o, std::move(args));
}

inline Expression add(Expression a, Expression b) { return node(op::ADD, {std::move(a), std::move(b)}); }
inline Expression sub(Expression a, Expression b) { return node(op::SUBTRACT, {std::move(a), std::move(b)}); }
inline Expression mul(Expression a, Expression b) { return node(op::MULTIPLY, {std::move(a), std::move(b)}); }
inline Expression div(Expression a, Expression b) { return node(op::DIVIDE, {std::move(a), std::move(b)}); }
inline Expression pow(Expression a, Expression b) { return node(op::POW, {std::move(a), std::move(b)}); }
inline Expression neg(Expression a) { return node(op::NEGATE, {std::move(a)}); }

// An equation of a solution encoded from a tree, with its used flags set.
inline evo::Solution_equation equation(const Expression& tree) {
    evo::Solution_equation eq;
    eq.code.encode(tree);
    eq.update_used();
    return eq;
}

}  // namespace test_trees
}  // namespace math
