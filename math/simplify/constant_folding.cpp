#include "math/simplify/constant_folding.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "math/data/data_set.hpp"
#include "math/model/context.hpp"
#include "math/model/node_builders.hpp"
#include "math/simplify/integer_arithmetic.hpp"

namespace math {

namespace {

bool is_constant(const Expression& e) noexcept { return e.op.id == op::CONSTANT || e.op.id == op::INTEGER; }
double number(const Expression& e) noexcept {
    return e.op.id == op::CONSTANT ? e.op.value : static_cast<double>(e.op.integer);
}

bool allows(const Context& context, op::OP_ID id) {
    const auto& l = context.allowed_ops;
    return std::find(l.begin(), l.end(), id) != l.end();
}

// The node becomes the folded value v when the allowed operators let v be stored: a real
// constant, or an integer constant where only integer constants fit and v is one.
bool store_folded(Expression& e, double v, const Context& context) {
    const bool any = context.allowed_ops.empty();
    const bool real_allowed = any || allows(context, op::CONSTANT);
    const bool integer_allowed = any || allows(context, op::INTEGER);
    const bool real_wanted =
        !integer_allowed ||
        (real_allowed && (!e.contains_op(op::INTEGER) || e.contains_op(op::CONSTANT)));
    if (real_wanted) {
        e = Expression(Op::constant(v));
        return true;
    }
    std::int32_t n = 0;
    if (!simplify_int::integral(v, n)) return false;
    e = Expression(Op::integer_constant(n));
    return true;
}

// x / b with b row-invariant becomes (1/b) * x; x / (F * y) with F row-invariant becomes
// ((1/F) * x) / y.
bool divisor_to_factor(Expression& e) {
    if (e.children.size() != 2) return false;
    Expression& a = e.children[0];
    Expression& b = e.children[1];
    if (!b.equals_constant(1) && b.is_row_invariant() && !a.is_row_invariant()) {
        Expression factor = b.op.id == op::CONSTANT && b.op.value != 0.0
                                ? Expression(Op::constant(1.0 / b.op.value))
                                : 1 / std::move(b);
        e = std::move(factor) * std::move(a);
        return true;
    }
    if (b.op.id != op::MULTIPLY || b.children.empty() || e.is_row_invariant()) return false;
    Expression& f = b.children.front();
    if (f.equals_constant(1) || !f.is_row_invariant()) return false;
    Expression factor = f.op.id == op::CONSTANT ? Expression(Op::constant(1.0 / f.op.value)) : 1 / std::move(f);
    b.children.erase(b.children.begin());
    if (b.children.size() == 1) b = std::move(b.children.front());
    Expression numerator = std::move(factor) * std::move(a);
    e = std::move(numerator) / std::move(b);
    return true;
}

// The two leading constants of a sum or product merge into one; else, in a longer sum or
// product that depends on the row, its two leading row-invariant terms become one term.
bool merge_leading(Expression& e) {
    auto& kids = e.children;
    if (kids.size() < 2) return false;
    Expression& c0 = kids[0];
    Expression& c1 = kids[1];
    const bool sum = e.op.id == op::ADD;
    if (is_constant(c0) && is_constant(c1)) {
        if (c0.op.id == op::INTEGER && c1.op.id == op::INTEGER) {
            const std::int32_t a = c0.op.integer, b = c1.op.integer;
            c0 = Expression(Op::integer_constant(sum ? simplify_int::add(a, b) : simplify_int::multiply(a, b)));
        } else {
            const double a = number(c0), b = number(c1);
            c0 = Expression(Op::constant(sum ? a + b : a * b));
        }
        kids.erase(kids.begin() + 1);
        if (kids.size() == 1) e = std::move(kids.front());
        return true;
    }
    if (kids.size() < 3 || !c0.is_row_invariant() || !c1.is_row_invariant() || e.is_row_invariant())
        return false;
    c0 = Expression(Node_spec{Op(e.op.id), std::move(c0), std::move(c1)});
    kids.erase(kids.begin() + 1);
    return true;
}

}  // namespace

double fold_constant(const Expression& node, const Data_set& data, const Context& context) {
    const int row = 0;
    const Row_ref ref{data.series.empty() ? nullptr : &data.series.front(), 0};
    return node.evaluate_row(data, 0, row, ref, context, nullptr, 0);
}

bool simplify_constants(Expression& e, const Data_set& data, const Context& context) {
    if (is_constant(e)) return false;
    if (e.is_row_invariant()) {
        const double v = fold_constant(e, data, context);
        if (std::isfinite(v) && store_folded(e, v, context)) return true;
    }
    switch (e.op.id) {
    case op::DIVIDE: return divisor_to_factor(e);
    case op::ADD: case op::MULTIPLY: return merge_leading(e);
    default: return false;
    }
}

}  // namespace math
