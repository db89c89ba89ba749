/*
 * Builds expression nodes from subtrees without simplifying them. The two-child in-place operators
 * reuse multiply_by on the left operand and then replace only the operator id. The value-returning
 * forms start from a fresh tree, either a moved operand or a real constant, and apply the in-place
 * form to it. Unary builders and pow assemble the child vector directly, and every integer operand
 * becomes a real constant.
 */
#include "math/model/node_builders.hpp"

#include <utility>
#include <vector>

namespace math {

namespace {

// The node becomes id(previous content, b): the shape of multiply_by with another id.
Expression& wrap_binary(Expression& a, op::OP_ID id, Expression b) {
    a.multiply_by(std::move(b)).op.id = id;
    return a;
}

Expression wrap_unary(op::OP_ID id, Expression a) {
    std::vector<Expression> kids;
    kids.push_back(std::move(a));
    return Expression(Op(id), std::move(kids));
}

// Always a real constant (id CONSTANT), even for integral v. The int overloads below go through
// it, so 3 * x holds the constant 3.0, not an integer constant.
Expression real(double v) { return Expression(Op::constant(v)); }

}  // namespace

Expression::Expression(Node_spec spec) : op(spec.op) {
    children.reserve(2);
    children.push_back(std::move(spec.left));
    children.push_back(std::move(spec.right));
}

// A real constant matches when its value equals k as a double, and an integer constant when its
// integer field equals k. Every other id never matches, and neither does a NaN constant. Example:
// constant 2.0 matches 2, while constant 2.5 matches no k.
bool Expression::equals_constant(int k) const noexcept {
    if (op.id == op::CONSTANT) return op.value == static_cast<double>(k);
    return op.id == op::INTEGER && op.integer == k;
}

Expression& operator-(Expression& a, Expression b) { return wrap_binary(a, op::SUBTRACT, std::move(b)); }
Expression& operator/(Expression& a, Expression b) { return wrap_binary(a, op::DIVIDE, std::move(b)); }

Expression operator/(Expression&& a, Expression b) {
    Expression r = std::move(a);
    // r is an lvalue, so this call selects the in-place overload; an rvalue here would select this
    // same overload again.
    r / std::move(b);
    return r;
}

Expression operator/(int k, Expression x) {
    Expression r = real(k);
    // r starts as the real constant k and becomes divide(k, x) in place, so 1 / x gives
    // divide(1.0, x).
    r / std::move(x);
    return r;
}

Expression operator-(int k, Expression x) {
    Expression r = real(k);
    r - std::move(x);
    return r;
}

Expression operator*(double c, Expression x) {
    Expression r = real(c);
    r.multiply_by(std::move(x));
    return r;
}

Expression operator*(int k, Expression x) { return static_cast<double>(k) * std::move(x); }

Expression operator*(Expression a, Expression b) {
    a.multiply_by(std::move(b));
    return a;
}

Expression pow(Expression base, Expression exponent) {
    std::vector<Expression> kids;
    kids.reserve(2);
    kids.push_back(std::move(base));
    kids.push_back(std::move(exponent));
    return Expression(Op(op::POW), std::move(kids));
}

Expression pow(Expression base, int k) { return pow(std::move(base), Expression(Op::constant(static_cast<double>(k)))); }

Expression exp(Expression a) { return wrap_unary(op::EXP, std::move(a)); }
Expression log(Expression a) { return wrap_unary(op::LOG, std::move(a)); }
Expression negate(Expression a) { return wrap_unary(op::NEGATE, std::move(a)); }

}  // namespace math
