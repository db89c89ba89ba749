#include "math/simplify/like_terms.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "math/model/node_builders.hpp"
#include "math/simplify/integer_arithmetic.hpp"

namespace math {

namespace {

bool is_integer(const Expression& e) noexcept { return e.op.id == op::INTEGER; }
bool is_product(const Expression& e) noexcept { return e.op.id == op::MULTIPLY; }
bool is_quotient(const Expression& e) noexcept { return e.op.id == op::DIVIDE && e.children.size() == 2; }
// divide(p, q) with p and q integer constants.
bool is_fraction(const Expression& e) noexcept {
    return is_quotient(e) && is_integer(e.children[0]) && is_integer(e.children[1]);
}

std::int32_t& integer(Expression& e) noexcept { return e.op.integer; }

// The integer is negated (the most negative one to 2^31 - 2) and the value's sign flipped.
void negate_integer_constant(Expression& e) noexcept {
    e.op.integer = simplify_int::negate(e.op.integer);
    e.op.value = -e.op.value;
}

// p / q with both integer constants: a positive denominator, then reduced by the gcd.
bool normalise_fraction(Expression& e) {
    Expression& a = e.children[0];
    Expression& b = e.children[1];
    if (integer(b) < 0) {
        negate_integer_constant(a);
        negate_integer_constant(b);
        return true;
    }
    if (integer(a) == 1 || integer(b) == 1) return false;
    const std::int64_t p = integer(a), q = integer(b);
    const std::uint64_t g = simplify_int::gcd(p, q);
    if (g <= 1) return false;
    const auto divisor = static_cast<std::int64_t>(g);
    integer(a) = simplify_int::guard(p / divisor);
    integer(b) = simplify_int::guard(q / divisor);
    return true;
}

// n + p/q becomes (n*q + p)/q, the fraction keeping its place.
void add_integer(Expression& fraction, std::int32_t n) {
    const std::int64_t p = integer(fraction.children[0]), q = integer(fraction.children[1]);
    integer(fraction.children[0]) = simplify_int::guard(n * q + p);
}

// p1/q1 + p2/q2 into the first fraction, over the product of the denominators unless they agree.
void add_fraction(Expression& first, Expression& second) {
    std::int32_t& p1 = integer(first.children[0]);
    std::int32_t& q1 = integer(first.children[1]);
    std::int32_t& p2 = integer(second.children[0]);
    std::int32_t& q2 = integer(second.children[1]);
    if (q1 != q2) {
        const std::int64_t old_q1 = q1, old_q2 = q2;
        p1 = simplify_int::guard(p1 * old_q2);
        q1 = simplify_int::guard(old_q1 * old_q2);
        p2 = simplify_int::guard(p2 * old_q1);
        q2 = simplify_int::guard(old_q2 * old_q1);
    }
    p1 = simplify_int::guard(std::int64_t{p1} + p2);
}

// The sum after its child at `removed` went: its only child when one is left.
bool removed_term(Expression& sum, std::size_t removed) {
    sum.children.erase(sum.children.begin() + static_cast<std::ptrdiff_t>(removed));
    if (sum.children.size() == 1) sum = std::move(sum.children.front());
    return true;
}

// An integer constant or a second fraction added into the fraction among the sum's first two
// terms.
bool add_leading_fractions(Expression& e) {
    if (e.children.size() < 2) return false;
    Expression& c0 = e.children[0];
    Expression& c1 = e.children[1];
    if (is_integer(c0) && c1.op.id == op::DIVIDE) {
        if (!is_fraction(c1)) return false;
        add_integer(c1, integer(c0));
        return removed_term(e, 0);
    }
    if (is_integer(c1) && is_fraction(c0)) {
        add_integer(c0, integer(c1));
        return removed_term(e, 1);
    }
    if (is_fraction(c0) && is_fraction(c1)) {
        add_fraction(c0, c1);
        return removed_term(e, 1);
    }
    return false;
}

// c * f1 * ... with a row-invariant coefficient c and a first factor f1 that is not.
bool has_coefficient(const Expression& t) noexcept {
    return t.children[0].is_row_invariant() && !t.children[1].is_row_invariant();
}

// Products with equal factors after their row-invariant coefficients.
bool same_but_coefficient(const Expression& a, const Expression& b) noexcept {
    if (!is_product(a) || !is_product(b) || a.children.size() != b.children.size() || a.children.size() < 2)
        return false;
    if (!has_coefficient(a) || !has_coefficient(b)) return false;
    for (std::size_t k = 1; k < a.children.size(); ++k)
        if (!(a.children[k] == b.children[k])) return false;
    return true;
}

// c * t, two factors, with t equal to the term and c a row-invariant coefficient.
bool coefficient_of(const Expression& product, const Expression& term) noexcept {
    return is_product(product) && product.children.size() == 2 && product.children[1] == term &&
           has_coefficient(product);
}

// Quotients over one denominator that depends on the row, with row-invariant numerators.
bool same_denominator(const Expression& a, const Expression& b) noexcept {
    return is_quotient(a) && is_quotient(b) && a.children[1] == b.children[1] &&
           !a.children[1].is_row_invariant() && a.children[0].is_row_invariant() &&
           b.children[0].is_row_invariant();
}

Expression one() { return Expression(Op::constant(1.0)); }

// The first rule that merges term j into term i, or term i into term j; false when none does.
bool collect_pair(Expression& e, std::size_t i, std::size_t j) {
    Expression& ti = e.children[i];
    Expression& tj = e.children[j];
    if (same_but_coefficient(ti, tj)) {
        ti.children[0].add(std::move(tj.children[0]));
        return removed_term(e, j);
    }
    if (coefficient_of(ti, tj)) {
        ti.children[0].add(one());
        return removed_term(e, j);
    }
    if (coefficient_of(tj, ti)) {
        tj.children[0].add(one());
        return removed_term(e, i);
    }
    if (ti == tj) {
        ti = 2.0 * std::move(ti);
        return removed_term(e, j);
    }
    if (same_denominator(ti, tj)) {
        ti.children[0].add(std::move(tj.children[0]));
        return removed_term(e, j);
    }
    return false;
}

}  // namespace

bool simplify_cancel(Expression& e, const Data_set&, const Context&) {
    switch (e.op.id) {
    case op::DIVIDE: return is_fraction(e) && normalise_fraction(e);
    case op::ADD: return add_leading_fractions(e);
    default: return false;
    }
}

bool simplify_collect(Expression& e, const Data_set&, const Context&) {
    if (e.op.id != op::ADD) return false;
    const std::size_t n = e.children.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (collect_pair(e, i, j)) return true;
    return false;
}

}  // namespace math
