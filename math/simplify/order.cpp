/*
 * Defines the two orders on expression trees that arrange the children of sums and products, and
 * the sort that applies them. Both orders compare by coarse class first: constants, then
 * row-invariant terms, then operator and fields. They fall back to children_order, which recurses
 * with the same order. sort_terms sorts only when some adjacent pair is out of order. It uses
 * insertion sort alone on short lists, and a merge sort followed by an insertion pass on long
 * ones.
 */
#include "math/simplify/order.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace math {

namespace {

bool is_real(const Expression& e) noexcept { return e.op.id == op::CONSTANT; }
bool is_integer(const Expression& e) noexcept { return e.op.id == op::INTEGER; }
bool is_constant(const Expression& e) noexcept { return is_real(e) || is_integer(e); }
double number(const Expression& e) noexcept {
    return is_real(e) ? e.op.value : static_cast<double>(e.op.integer);
}

// -1, 0 or 1 as x is below, equal to or above y.
template <class T>
int three_way(const T& x, const T& y) noexcept { return x < y ? -1 : (y < x ? 1 : 0); }

// The integer, variable index and index, where the id uses them; the first that differs decides.
int compare_fields(const Op& a, const Op& b) noexcept {
    // Only a's id is read; callers reach this only after the two ids have compared equal.
    const int id = a.id;
    if (op::has_integer(id) && a.integer != b.integer) return three_way(a.integer, b.integer);
    if (op::has_variable(id) && a.variable != b.variable) return three_way(a.variable, b.variable);
    if (op::has_index(id) && a.index != b.index) return three_way(a.index, b.index);
    return 0;
}

// Children position by position, then the shorter list first.
bool children_order(const Expression& a, const Expression& b, Expression_order order) noexcept {
    // Example: (x, y) goes before (x, y, z), because the shared prefix ties and the shorter list
    // wins.
    const std::size_t n = std::min(a.children.size(), b.children.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (order(a.children[i], b.children[i])) return true;
        if (order(b.children[i], a.children[i])) return false;
    }
    return a.children.size() < b.children.size();
}

// Insertion sort that leaves no adjacent pair out of order for any asymmetric order, consistent
// or not; cheap on children that are nearly in order.
void insertion_sort(std::vector<Expression>& v, Expression_order order) {
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (!order(v[i], v[i - 1])) continue;
        Expression t = std::move(v[i]);
        std::size_t j = i;
        while (j > 0 && order(t, v[j - 1])) {
            v[j] = std::move(v[j - 1]);
            --j;
        }
        v[j] = std::move(t);
    }
}

// Bottom-up merge sort with bounded loops: memory-safe whatever the order's consistency, unlike
// the standard sorts, which require a strict weak order and a NaN constant breaks that.
void merge_sort(std::vector<Expression>& v, Expression_order order) {
    const std::size_t n = v.size();
    std::vector<Expression> buffer(n);
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            // Runs are clipped to n. With n = 5 and width 4, the pass merges [0, 4) with [4, 5).
            const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            // On a tie the left run's element is taken, so equal terms keep their relative order.
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) buffer[k++] = order(v[j], v[i]) ? std::move(v[j++]) : std::move(v[i++]);
            while (i < mid) buffer[k++] = std::move(v[i++]);
            while (j < hi) buffer[k++] = std::move(v[j++]);
        }
        // After each width the merged result becomes v. Buffer then holds moved-from elements,
        // each of which is overwritten in the next pass.
        v.swap(buffer);
    }
}

// Above this many children, sort_terms merge sorts before the insertion pass.
constexpr std::size_t insertion_sort_limit = 16;

}  // namespace

bool expression_order_normal(const Expression& a, const Expression& b) noexcept {
    if (is_real(a)) return !is_real(b) || a.op.value < b.op.value;
    if (is_real(b)) return false;
    if (is_integer(a)) return !is_integer(b) || a.op.integer < b.op.integer;
    if (is_integer(b)) return false;
    const bool ia = a.is_row_invariant(), ib = b.is_row_invariant();
    if (ia != ib) return ia;
    if (a.op.id != b.op.id) return a.op.id < b.op.id;
    if (const int c = compare_fields(a.op, b.op)) return c < 0;
    return children_order(a, b, expression_order_normal);
}

bool expression_order(const Expression& a, const Expression& b) noexcept {
    const bool ca = is_constant(a), cb = is_constant(b);
    if (ca != cb) return ca;
    // Reals and integers are compared as doubles, largest first, so the integer 3 goes before the
    // real 2.5.
    if (ca) return number(b) < number(a);
    const bool ia = a.is_row_invariant(), ib = b.is_row_invariant();
    if (ia != ib) return ia;
    const bool va = a.op.id == op::VARIABLE, vb = b.op.id == op::VARIABLE;
    if (va) return !vb || a.op.variable < b.op.variable;
    if (vb) return false;
    const int pa = op::print_form(a.op.id), pb = op::print_form(b.op.id);
    // A prefix form goes before any other form. When neither tree is prefix, a call form goes
    // after any other, so an infix node precedes a call.
    if (pa == op::FORM_PREFIX || pb == op::FORM_PREFIX) {
        if (pa != pb) return pa == op::FORM_PREFIX;
    } else if (pa == op::FORM_CALL || pb == op::FORM_CALL) {
        if (pa != pb) return pb == op::FORM_CALL;
    }
    const std::size_t sa = a.size(), sb = b.size();
    if (sa != sb) return sa < sb;
    if (a.op.id != b.op.id) return a.op.id < b.op.id;
    // Written as a negated equality so that two NaN values count as equal here, and the comparison
    // moves on to the other fields.
    if (op::has_value(a.op.id) && !(a.op.value == b.op.value)) return a.op.value < b.op.value;
    if (const int c = compare_fields(a.op, b.op)) return c < 0;
    return children_order(a, b, expression_order);
}

bool children_out_of_order(const Expression& node, Expression_order order) noexcept {
    const auto& c = node.children;
    for (std::size_t i = 1; i < c.size(); ++i)
        if (order(c[i], c[i - 1])) return true;
    return false;
}

bool sort_terms(Expression& node, Expression_order order) {
    if (node.op.id != op::ADD && node.op.id != op::MULTIPLY) return false;
    if (!children_out_of_order(node, order)) return false;
    // The merge sort bounds the cost on long lists. The insertion pass after it is what guarantees
    // that no adjacent pair is out of order when the order is inconsistent, and it is cheap on an
    // already sorted list.
    if (node.children.size() > insertion_sort_limit) merge_sort(node.children, order);
    insertion_sort(node.children, order);
    return true;
}

}  // namespace math
