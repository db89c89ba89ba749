#pragma once
// Builders that wrap trees into new nodes. They build structure only and simplify nothing.
// Including this header brings math::exp and math::log for trees: call the number functions
// through std:: in code that includes it.

#include "math/model/expression.hpp"

namespace math {

// a becomes subtract(previous a, b); returns a.
Expression& operator-(Expression& a, Expression b);
// a becomes divide(previous a, b); returns a.
Expression& operator/(Expression& a, Expression b);
// exp(a), a new node with a as its only child.
Expression exp(Expression a);
// log(a).
Expression log(Expression a);
// negate(a).
Expression negate(Expression a);

}  // namespace math
