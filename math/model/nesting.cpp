#include "math/model/nesting.hpp"

#include <initializer_list>

#include "math/model/operators.hpp"

namespace math {

namespace {

bool one_of(int id, std::initializer_list<int> ids) noexcept {
    for (int x : ids)
        if (x == id) return true;
    return false;
}

bool is_history_leaf(int id) noexcept { return one_of(id, {45, 46, 72, 73, 74}); }

}  // namespace

bool is_allowed_nesting(int p, int k, int c, bool direct) noexcept {
    if (!op::is_pointwise(p) || !op::is_pointwise(c)) return false;
    switch (p) {
    case op::SIN: case op::COS: case op::TAN: case op::FACTORIAL: case op::POW:
        return (c >= 0 && c <= 5) || c == op::NEGATE || is_history_leaf(c);
    case op::EXP: case op::LOG: case op::ABS: case op::STEP: case op::SGN:
        return (c >= 0 && c <= 6) || c == op::NEGATE || is_history_leaf(c);
    case op::LOGISTIC: case op::GAUSS: case op::TANH:
        return (c >= 0 && c <= 6) || one_of(c, {op::NEGATE, op::LOGISTIC, op::GAUSS, op::TANH}) || is_history_leaf(c);
    case op::NEGATE:
        return !direct || c != op::NEGATE;
    case op::IF:
        if (k == 0 && direct)
            return c == op::VARIABLE || c == op::STEP || c == op::SGN || (c >= op::EQUAL && c <= op::TANH) ||
                   is_history_leaf(c);
        return true;
    case op::MOD:
        return k != 1 || c == op::CONSTANT || c == op::INTEGER;
    case op::LESS: case op::LESS_OR_EQUAL: case op::GREATER: case op::GREATER_OR_EQUAL:
        return c != op::IF && !(c >= op::EQUAL && c <= op::NOT);
    default:
        return true;
    }
}

}  // namespace math
