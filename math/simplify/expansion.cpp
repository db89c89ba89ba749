#include "math/simplify/expansion.hpp"

#include <cstddef>
#include <utility>

#include "math/model/node_builders.hpp"

namespace math {

namespace {

bool is_sum(const Expression& e) noexcept { return e.op.id == op::ADD && !e.children.empty(); }

// size(sum) + (terms - 1) * size(other) stays below the limit: what distributing `other` over
// the sum's terms produces. Written as a division so that no product overflows.
bool small_enough(std::size_t sum_size, std::size_t terms, std::size_t other_size) noexcept {
    if (sum_size >= expansion_size_limit) return false;
    const std::size_t room = expansion_size_limit - sum_size;
    return terms <= 1 || other_size < (room + terms - 2) / (terms - 1);
}

// Every term t of the sum becomes combine(t, f): the first takes f itself, the others copies.
template <class Combine>
void distribute(Expression& sum, Expression f, Combine combine) {
    for (std::size_t k = 1; k < sum.children.size(); ++k) combine(sum.children[k], Expression(f));
    combine(sum.children[0], std::move(f));
}

void times(Expression& t, Expression f) { t.multiply_by(std::move(f)); }
void over(Expression& t, Expression f) { t / std::move(f); }

// The first sum factor A whose neighbour B (the factor after it, cyclically) may be multiplied
// into its terms: B is distributed over A and leaves the product.
bool expand_product(Expression& e) {
    auto& factors = e.children;
    const std::size_t n = factors.size();
    if (n < 2) return false;  // a lone sum would be its own neighbour
    for (std::size_t i = 0; i < n; ++i) {
        const Expression& a = factors[i];
        if (!is_sum(a)) continue;
        const std::size_t b = (i + 1) % n;
        const Expression& next = factors[b];
        if (!small_enough(a.size(), a.children.size(), next.size())) continue;
        if (a.is_row_invariant() && !next.is_row_invariant()) continue;
        Expression moved = std::move(factors[b]);
        distribute(factors[i], std::move(moved), times);
        factors.erase(factors.begin() + static_cast<std::ptrdiff_t>(b));
        if (factors.size() == 1) e = std::move(factors.front());
        return true;
    }
    return false;
}

// (a1 + a2)/b becomes a1/b + a2/b.
bool expand_numerator(Expression& e) {
    Expression& a = e.children[0];
    const Expression& b = e.children[1];
    if (!is_sum(a) || !small_enough(a.size(), a.children.size(), b.size())) return false;
    if (a.is_row_invariant() && !b.is_row_invariant()) return false;
    Expression denominator = std::move(e.children[1]);
    distribute(a, std::move(denominator), over);
    e = std::move(a);
    return true;
}

// a/(p/q + t + r/q) becomes (a*q)/(p + t*q + r): the first fraction term whose denominator q is
// not 1 and may be multiplied into the other terms.
bool expand_denominator(Expression& e) {
    Expression& b = e.children[1];
    if (b.op.id != op::ADD) return false;
    auto& terms = b.children;
    const std::size_t c = terms.size();
    for (std::size_t k = 0; k < c; ++k) {
        Expression& tk = terms[k];
        if (tk.op.id != op::DIVIDE || tk.children.size() != 2) continue;
        const Expression& q = tk.children[1];
        if (q.equals_constant(1)) continue;
        if (!small_enough(b.size(), c, q.size())) continue;
        Expression moved = std::move(tk.children[1]);
        for (std::size_t j = 0; j < c; ++j) {
            if (j == k) continue;
            Expression& tj = terms[j];
            if (tj.op.id == op::DIVIDE && tj.children.size() == 2 && tj.children[1] == moved)
                tj = std::move(tj.children[0]);
            else
                tj.multiply_by(Expression(moved));
        }
        e.children[0].multiply_by(std::move(moved));
        tk = std::move(tk.children[0]);
        return true;
    }
    return false;
}

}  // namespace

bool simplify_expand(Expression& e, const Data_set&, const Context&) {
    switch (e.op.id) {
    case op::MULTIPLY: return expand_product(e);
    case op::DIVIDE:
        if (e.children.size() != 2) return false;
        return expand_numerator(e) || expand_denominator(e);
    default: return false;
    }
}

}  // namespace math
