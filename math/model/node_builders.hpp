#pragma once
// Builders that wrap trees into new nodes. They build structure only and simplify nothing, and
// take their operands by value and move them in: a caller that keeps an operand passes a copy.
// Including this header brings math::exp, math::log and math::pow for trees: call the number
// functions through std:: in code that includes it.

#include "math/model/expression.hpp"

namespace math {

// The by-value description of a two-child node: its operator, all fields as they are, and the
// two operands, left first.
struct Node_spec {
    Op op;             // the new node's operator, kept field for field
    Expression left;   // first child
    Expression right;  // second child
};

// In place on a: a becomes subtract(previous a, b); returns a.
Expression& operator-(Expression& a, Expression b);
// In place on a: a becomes divide(previous a, b); returns a.
Expression& operator/(Expression& a, Expression b);
// divide(a, b) as a new node, for an operand that is not kept (a temporary or a moved tree).
Expression operator/(Expression&& a, Expression b);
// divide(real constant k, x).
Expression operator/(int k, Expression x);
// subtract(real constant k, x).
Expression operator-(int k, Expression x);
// multiply(real constant c, x).
Expression operator*(double c, Expression x);
// multiply(real constant k, x): a real constant, never an integer constant.
Expression operator*(int k, Expression x);
// multiply(a, b).
Expression operator*(Expression a, Expression b);
// pow(base, exponent).
Expression pow(Expression base, Expression exponent);
// pow(base, real constant k).
Expression pow(Expression base, int k);
// exp(a), a new node with a as its only child.
Expression exp(Expression a);
// log(a).
Expression log(Expression a);
// negate(a).
Expression negate(Expression a);

}  // namespace math
