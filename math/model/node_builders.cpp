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

}  // namespace

Expression& operator-(Expression& a, Expression b) { return wrap_binary(a, op::SUBTRACT, std::move(b)); }
Expression& operator/(Expression& a, Expression b) { return wrap_binary(a, op::DIVIDE, std::move(b)); }
Expression exp(Expression a) { return wrap_unary(op::EXP, std::move(a)); }
Expression log(Expression a) { return wrap_unary(op::LOG, std::move(a)); }
Expression negate(Expression a) { return wrap_unary(op::NEGATE, std::move(a)); }

}  // namespace math
