/*
 * Implements two rule families on quotients, each doing at most one rewrite per call.
 * simplify_division moves divisions outward, both out of products and out of nested quotients.
 * simplify_quotients cancels what a numerator and its denominator share. Cancelled factors are
 * replaced by the real constant 1.0 rather than erased, leaving them for the identity rules to
 * remove.
 */
#include "math/simplify/quotient_rules.hpp"

#include <cstddef>
#include <utility>

#include "math/model/node_builders.hpp"

namespace math {

namespace {

bool is(const Expression& e, op::OP_ID id, std::size_t children) noexcept {
    return e.op.id == id && e.children.size() == children;
}
bool is_quotient(const Expression& e) noexcept { return is(e, op::DIVIDE, 2); }
bool is_power(const Expression& e) noexcept { return is(e, op::POW, 2); }
bool is_product(const Expression& e) noexcept { return e.op.id == op::MULTIPLY; }
Expression one() { return Expression(Op::constant(1.0)); }

// x * (n / d) * y becomes (x * n * y) / d, for the first quotient factor whose row-invariance is
// the product's.
bool quotient_out_of_product(Expression& e) {
    const bool invariant = e.is_row_invariant();
    for (std::size_t i = 0; i < e.children.size(); ++i) {
        Expression& c = e.children[i];
        if (c.op.id != op::DIVIDE || c.children.empty() || c.is_row_invariant() != invariant) continue;
        // The order matters. The quotient is moved out first and its numerator fills slot i; only
        // then is the whole product moved into the numerator slot.
        Expression quotient = std::move(c);
        e.children[i] = std::move(quotient.children.front());
        quotient.children.front() = std::move(e);
        e = std::move(quotient);
        return true;
    }
    return false;
}

// a / (b1 / b2) becomes a * (b2 / b1); (a1 / a2) / b becomes a1 / (a2 * b).
bool nested_quotient(Expression& e) {
    if (e.children.size() != 2) return false;
    Expression& a = e.children[0];
    Expression& b = e.children[1];
    if (is_quotient(b)) {
        // Swapping b's operands and relabelling the node turns a / (b1 / b2) into a * (b2 / b1)
        // without moving a.
        std::swap(b.children[0], b.children[1]);
        e.op = Op(op::MULTIPLY);
        return true;
    }
    // The numerator quotient is merged only when its row-invariance matches the outer node's,
    // which keeps invariant parts grouped.
    if (!is_quotient(a) || a.is_row_invariant() != e.is_row_invariant()) return false;
    Expression denominator = std::move(a.children[1]) * std::move(b);
    Expression numerator = std::move(a.children[0]);
    e = std::move(numerator) / std::move(denominator);
    return true;
}

// The first factor of the product equal to x and not the constant 1, or nullptr.
Expression* equal_factor(Expression& product, const Expression& x) {
    for (auto& f : product.children)
        if (f == x && !f.equals_constant(1)) return &f;
    return nullptr;
}

// Both factors become the real constant 1.0.
bool cancel(Expression& p, Expression& q) {
    p = one();
    q = one();
    return true;
}

bool cancel_in_quotient(Expression& e) {
    if (e.children.size() != 2) return false;
    Expression& a = e.children[0];
    Expression& b = e.children[1];
    if (a == b) {
        e = one();
        return true;
    }
    if (is_power(a) && a.children[0] == b) {
        a.children[1] - one();
        e = std::move(a);
        return true;
    }
    if (is_power(b) && b.children[0] == a) {
        // Example: a / pow(a, q) becomes pow(a, 1 - q). The exponent is copied out before e is
        // replaced.
        Expression exponent = 1 - Expression(b.children[1]);
        Expression base = std::move(a);
        e = pow(std::move(base), std::move(exponent));
        return true;
    }
    if (is_power(a) && is_power(b) && a.children[0] == b.children[0]) {
        a.children[1] - std::move(b.children[1]);
        e = std::move(a);
        return true;
    }
    // Example: a / (x * a) becomes 1.0 / (x * 1.0).
    if (is_product(b))
        if (Expression* f = equal_factor(b, a)) return cancel(a, *f);
    // A denominator equal to 1 is excluded here for the same reason as in equal_factor.
    if (is_product(a) && !b.equals_constant(1))
        for (auto& f : a.children)
            if (f == b) return cancel(f, b);
    // With two products, the first factor of a that has an equal non-1 factor in b is cancelled
    // with it.
    if (is_product(a) && is_product(b))
        for (auto& f : a.children)
            if (Expression* g = equal_factor(b, f)) return cancel(f, *g);
    return false;
}

// x * (y / x) becomes 1.0 * (y / 1.0): a factor equal to a quotient factor's denominator.
bool cancel_in_product(Expression& e) {
    auto& kids = e.children;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        if (!is_quotient(kids[i])) continue;
        Expression& d = kids[i].children[1];
        // A denominator already 1 is skipped for the same reason as in equal_factor: it would be
        // cancelled again on every round.
        if (d.equals_constant(1)) continue;
        for (std::size_t j = 0; j < kids.size(); ++j)
            if (j != i && kids[j] == d) return cancel(kids[j], d);
    }
    return false;
}

}  // namespace

bool simplify_division(Expression& e, const Data_set&, const Context&) {
    switch (e.op.id) {
    case op::MULTIPLY: return quotient_out_of_product(e);
    case op::DIVIDE: return nested_quotient(e);
    default: return false;
    }
}

bool simplify_quotients(Expression& e, const Data_set&, const Context&) {
    switch (e.op.id) {
    case op::DIVIDE: return cancel_in_quotient(e);
    case op::MULTIPLY: return cancel_in_product(e);
    default: return false;
    }
}

}  // namespace math
