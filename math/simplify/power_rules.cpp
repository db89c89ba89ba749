/*
 * Implements three rule families on transcendental nodes, each doing at most one rewrite per call
 * and reporting whether it did. simplify_powers cancels log against exp and pulls a moderate
 * constant out of an exponential's sum; otherwise it merges factors of a product. The merge tries
 * exponential pairs first, then power pairs, then a power with its bare base, and takes the first
 * match in child order. simplify_logarithms turns logs of powers, products and quotients into
 * products, sums and differences.
 */
#include "math/simplify/power_rules.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "math/model/node_builders.hpp"
#include "math/simplify/integer_arithmetic.hpp"

namespace math {

namespace {

bool is(const Expression& e, op::OP_ID id, std::size_t children) noexcept {
    return e.op.id == id && e.children.size() == children;
}
bool is_unary(const Expression& e, op::OP_ID id) noexcept { return is(e, id, 1); }
bool is_power(const Expression& e) noexcept { return is(e, op::POW, 2); }

// Exponentials within these bounds are pulled out of exp(c + s) as a number.
constexpr double smallest_factor = 1e-5;
// Example: exp(2 + x) gives e^2 ≈ 7.389, inside the bounds, so it becomes 7.389 * exp(x). exp(20 +
// x) would need about 4.9e8 and is left as it is.
constexpr double largest_factor = 1e5;

// exp(c + s) with a real constant c and e^c moderate becomes e^c * exp(s).
bool factor_out_of_exponential(Expression& e) {
    Expression& s = e.children[0];
    // Only a real constant in first place is taken, which is where the normal order puts real
    // constants in a sum.
    if (s.op.id != op::ADD || s.children.empty() || s.children[0].op.id != op::CONSTANT) return false;
    const double v = std::exp(s.children[0].op.value);
    // The negated form also rejects a NaN value.
    if (!(v > smallest_factor && v < largest_factor)) return false;
    s.children.erase(s.children.begin());
    if (s.children.size() == 1) s = std::move(s.children.front());
    Expression rest = std::move(s);
    e = v * math::exp(std::move(rest));
    return true;
}

// The product after a factor merge: its only factor when one is left.
bool merged(Expression& e, std::size_t removed) {
    e.children.erase(e.children.begin() + static_cast<std::ptrdiff_t>(removed));
    if (e.children.size() == 1) e = std::move(e.children.front());
    return true;
}

// exp(a) * exp(b) -> exp(a + b); pow(x, p) * pow(x, q) -> pow(x, p + q); pow(x, p) * x ->
// pow(x, p + 1.0); the first pair in order, the merged factor in the first one's place.
bool merge_factors(Expression& e) {
    auto& k = e.children;
    const std::size_t n = k.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_unary(k[i], op::EXP)) continue;
        for (std::size_t j = i + 1; j < n; ++j) {
            if (!is_unary(k[j], op::EXP)) continue;
            k[i].children[0].add(std::move(k[j].children[0]));
            return merged(e, j);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_power(k[i])) continue;
        for (std::size_t j = i + 1; j < n; ++j) {
            if (!is_power(k[j]) || !(k[i].children[0] == k[j].children[0])) continue;
            k[i].children[1].add(std::move(k[j].children[1]));
            return merged(e, j);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_power(k[i])) continue;
        // Here j runs over every position, because the bare base may stand before or after the
        // power. Erasing a j below i still leaves the merged power in the product, shifted down
        // one.
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i || !(k[j] == k[i].children[0])) continue;
            k[i].children[1].add(Expression(Op::constant(1.0)));
            return merged(e, j);
        }
    }
    return false;
}

// An integer constant with an even integer, or a real constant holding an even 32-bit integer.
bool is_even_integer(const Expression& e) noexcept {
    if (e.op.id == op::INTEGER) return e.op.integer % 2 == 0;
    std::int32_t n = 0;
    return e.op.id == op::CONSTANT && simplify_int::integral(e.op.value, n) && n % 2 == 0;
}

bool is_negative_constant(const Expression& e) noexcept {
    return (e.op.id == op::INTEGER && e.op.integer < 0) || (e.op.id == op::CONSTANT && e.op.value < 0.0);
}

}  // namespace

bool simplify_abs(Expression& e, const Data_set&, const Context&) {
    if (is_unary(e, op::ABS)) {
        const int inner = e.children[0].op.id;
        // Only exponentials, which are positive, and absolute values, which are already
        // non-negative, lose the outer abs.
        if (inner != op::EXP && inner != op::ABS) return false;
        e = std::move(e.children[0]);
        return true;
    }
    // Cosine is even, so cos(|x|) equals cos(x).
    if (is_unary(e, op::COS) && is_unary(e.children[0], op::ABS)) {
        e.children[0] = std::move(e.children[0].children[0]);
        return true;
    }
    return false;
}

bool simplify_powers(Expression& e, const Data_set&, const Context&) {
    if (is_unary(e, op::LOG) || is_unary(e, op::EXP)) {
        const op::OP_ID inverse = e.op.id == op::LOG ? op::EXP : op::LOG;
        // The inner node must be the opposite operator with one child; otherwise an exponential
        // may still have a constant factored out.
        if (is_unary(e.children[0], inverse)) {
            e = std::move(e.children[0].children[0]);
            return true;
        }
        return e.op.id == op::EXP && factor_out_of_exponential(e);
    }
    return e.op.id == op::MULTIPLY && merge_factors(e);
}

bool simplify_logarithms(Expression& e, const Data_set&, const Context&) {
    if (!is_unary(e, op::LOG)) return false;
    Expression& c = e.children[0];
    if (is_power(c)) {
        // An even exponent is skipped because log(x^2) is defined for negative x while 2*log(x) is
        // not.
        if (is_even_integer(c.children[1])) return false;
        Expression product = std::move(c.children[1]) * math::log(std::move(c.children[0]));
        e = std::move(product);
        return true;
    }
    if (c.op.id != op::MULTIPLY && c.op.id != op::DIVIDE) return false;
    // Only the first two operands are checked for a negative constant, so that log(-2 * x) stays
    // whole rather than producing log(-2).
    for (std::size_t i = 0; i < c.children.size() && i < 2; ++i)
        if (is_negative_constant(c.children[i])) return false;
    // The id is changed in place, so a product becomes a sum and a quotient a difference; every
    // operand is then wrapped in a log. Example: log(a / b) becomes log(a) - log(b).
    c.op.id = c.op.id == op::MULTIPLY ? op::ADD : op::SUBTRACT;
    for (auto& y : c.children) y = math::log(std::move(y));
    e = std::move(c);
    return true;
}

}  // namespace math
