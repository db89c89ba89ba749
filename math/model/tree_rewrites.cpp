// Rewrites of expression trees applied before encoding or fitting an equation.

#include <cmath>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "math/model/expression.hpp"
#include "math/model/node_builders.hpp"
#include "math/model/register_code.hpp"

namespace math {

namespace {

// The integral exponent of a power node, or 0 when it has none.
long long integral_exponent(const Expression& e) noexcept {
    // An INTEGER node gives its integer field as it is. A CONSTANT counts only when whole and
    // within int range, so 3.0 gives 3, while 2.5, NaN or 1e10 give 0. Zero also serves as "none",
    // so a zero exponent is never reported.
    if (e.op.id == op::INTEGER) return e.op.integer;
    if (e.op.id != op::CONSTANT) return 0;
    const double v = e.op.value;
    // Range first: converting a double outside the int range is undefined.
    if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != std::trunc(v)) return 0;
    return static_cast<long long>(v);
}

// Replaces node by its own child k; the child is taken out before the node is overwritten.
void replace_by_child(Expression& node, std::size_t k) {
    // Assigning node from a reference into its own children vector would destroy that vector, the
    // source among it, during the assignment.
    Expression child = std::move(node.children[k]);
    node = std::move(child);
}

// The exponent n of a power node that expansion rewrites, or 0 when it stays.
long long expandable_exponent(const Expression& e, int max_exponent) noexcept {
    if (e.op.id != op::POW || e.children.size() != 2) return 0;
    const long long n = integral_exponent(e.children[1]);
    // Only exponents from 2 up to max_exponent qualify; 0, 1, negatives and larger powers stay as
    // they are.
    return n >= 2 && n <= max_exponent ? n : 0;
}

// Node count of the tree after expansion, saturated just above limit.
std::size_t expanded_size(const Expression& e, int max_exponent, std::size_t limit) noexcept {
    if (const long long n = expandable_exponent(e, max_exponent)) {
        const std::size_t base = expanded_size(e.children[0], max_exponent, limit);
        // The expanded node is a MULTIPLY over n copies of the base. With a base of 3 nodes and n
        // = 4, the size is 1 + 4 x 3 = 13. Checking base against limit / n first keeps n x base
        // from overflowing.
        return base > limit / static_cast<std::size_t>(n) ? limit + 1 : 1 + static_cast<std::size_t>(n) * base;
    }
    std::size_t size = 1;
    for (const auto& c : e.children) {
        size += expanded_size(c, max_exponent, limit);
        // Returning as soon as the limit is passed stops the walk over the rest of a huge tree and
        // keeps the sum from wrapping.
        if (size > limit) return limit + 1;
    }
    return size;
}

bool expand(Expression& e, int max_exponent) {
    bool changed = false;
    // Children are expanded first, so the base copied below is already expanded. For example,
    // pow(pow(x, 2), 3) becomes three copies of x * x, which is 1 + 3 x 3 = 10 nodes, the count
    // expanded_size predicts.
    for (auto& c : e.children) changed |= expand(c, max_exponent);
    const long long n = expandable_exponent(e, max_exponent);
    if (n == 0) return changed;
    Expression base = std::move(e.children[0]);
    // n - 1 copies plus the moved original make n factors; the exponent child is dropped when the
    // children are replaced.
    std::vector<Expression> factors(static_cast<std::size_t>(n - 1), base);
    factors.push_back(std::move(base));
    e.op = Op(op::MULTIPLY);
    e.children = std::move(factors);
    return true;
}

}  // namespace

bool Expression::expand_integer_powers(int max_exponent) {
    // Nested powers multiply their copies: pow(pow(x, 32), 32) ... six deep would be 10^9 nodes.
    if (expanded_size(*this, max_exponent, max_decoded_nodes) > max_decoded_nodes) return false;
    return expand(*this, max_exponent);
}

bool Expression::nest_surplus_children() {
    bool changed = false;
    for (auto& c : children) changed |= c.nest_surplus_children();
    const std::size_t arity = static_cast<std::size_t>(op::arity(op.id));
    // Only commutative operators are regrouped. With arity 2, ADD(a, b, c, d) becomes
    // ADD(ADD(ADD(a, b), c), d); the outer node always ends with two children.
    if (!op::is_commutative(op.id) || children.size() <= arity) return changed;
    // op(c1, ..., cn) becomes op(op(...op(c1, ..., c_arity), ...), cn), built without recursion
    // so that a node with many children cannot exhaust the stack here.
    std::vector<Expression> kids = std::move(children);
    Expression chain(op);
    for (std::size_t k = 0; k < arity; ++k) chain.children.push_back(std::move(kids[k]));
    for (std::size_t k = arity; k + 1 < kids.size(); ++k) {
        Expression next(op);
        next.children.reserve(2);
        next.children.push_back(std::move(chain));
        next.children.push_back(std::move(kids[k]));
        chain = std::move(next);
    }
    children.clear();
    children.reserve(2);
    children.push_back(std::move(chain));
    children.push_back(std::move(kids.back()));
    return true;
}

bool Expression::isolate_equation_call(Expression& left, Expression& right) const {
    // Works on copies of the two sides and moves the side holding a call to the right. The right
    // side must be a CALL or have a child containing one, otherwise the result is false.
    if (children.size() < 2) return false;
    left = children[0];
    right = children[1];
    if (left.calls_equation() && !right.calls_equation()) std::swap(left, right);
    left.nest_surplus_children();
    right.nest_surplus_children();
    if (right.op.id != op::CALL) {
        bool below = false;
        for (const auto& c : right.children) below = below || c.calls_equation();
        if (!below) return false;
    }
    while (right.op.id != op::CALL) {
        if (right.children.empty()) return false;
        // The child whose first call has the most arguments leads to the call.
        std::size_t k = 0;
        std::size_t most = 0;
        for (std::size_t i = 0; i < right.children.size(); ++i) {
            const Expression* f = right.children[i].find_equation_call();
            if (f && f->children.size() > most) {
                most = f->children.size();
                k = i;
            }
        }
        // Only a call with at least one argument raises most above zero; a child whose call has no
        // arguments is never chosen.
        if (most == 0) return false;
        // g is the sibling moved across to left, taken as the next child after k with wrap-around.
        const std::size_t g = (k + 1) % right.children.size();
        // When both sides have the same operator and child count, both descend into child k and
        // nothing moves to left.
        if (left.op == right.op && left.children.size() == right.children.size()) {
            replace_by_child(left, k);
            replace_by_child(right, k);
            continue;
        }
        const Expression& other = right.children[g];
        // Each case undoes right's operator on left, so that right can drop to child k. For y = a
        // - f(x), k = 1 and g = 0, which leaves f(x) = a - y. An operator not listed leaves left
        // as it is.
        switch (right.op.id) {
        case op::ADD:
            left - other;
            break;
        case op::SUBTRACT:
            if (g != 0) {
                left.add(other);
            } else {
                Expression t = other;
                t - std::move(left);
                left = std::move(t);
            }
            break;
        case op::MULTIPLY:
            left / other;
            break;
        case op::DIVIDE:
            if (g != 0) {
                left.multiply_by(other);
            } else {
                Expression t = other;
                t / std::move(left);
                left = std::move(t);
            }
            break;
        case op::NEGATE:
            left = negate(std::move(left));
            break;
        case op::EXP:
            left = log(std::move(left));
            break;
        case op::LOG:
            left = exp(std::move(left));
            break;
        default:
            break;
        }
        replace_by_child(right, k);
    }
    return true;
}

void Expression::remap_variables(const std::vector<int>& map) {
    for (auto& c : children) c.remap_variables(map);
    // Only variable indices inside the map are rewritten; others keep their index. Clearing the
    // children makes the node a plain leaf.
    if (op.id == op::VARIABLE && op.variable >= 0 && static_cast<std::size_t>(op.variable) < map.size()) {
        const int v = map[static_cast<std::size_t>(op.variable)];
        op = Op::var(v);
        children.clear();
    }
}

bool Expression::is_pointwise_tree() const noexcept {
    // A tree is pointwise only when every one of its nodes has a pointwise operator.
    if (!op::is_pointwise(op.id)) return false;
    for (const auto& c : children)
        if (!c.is_pointwise_tree()) return false;
    return true;
}

bool Expression::flatten_sums_and_products() {
    bool changed = false;
    for (auto& c : children) changed |= c.flatten_sums_and_products();
    if (op.id == op::ADD || op.id == op::MULTIPLY) {
        // Splicing turns ADD(ADD(a, b), c) into ADD(a, b, c), with a and b placed where the inner
        // node stood.
        for (std::size_t k = 0; k < children.size();) {
            if (children[k].op.id != op.id) {
                ++k;
                continue;
            }
            // The spliced children are looked at again from k: one of them may be of our op.
            std::vector<Expression> inner = std::move(children[k].children);
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(k));
            children.insert(children.begin() + static_cast<std::ptrdiff_t>(k), std::make_move_iterator(inner.begin()),
                            std::make_move_iterator(inner.end()));
            changed = true;
        }
        return changed;
    }
    const std::size_t arity = static_cast<std::size_t>(op::arity(op.id));
    // Other commutative operators with surplus children keep all but the last in one inner node:
    // op(a, b, c, d) becomes op(op(a, b, c), d).
    if (!op::is_commutative(op.id) || children.size() <= arity) return changed;
    Expression inner(op);
    inner.children.assign(std::make_move_iterator(children.begin()), std::make_move_iterator(children.end() - 1));
    Expression last = std::move(children.back());
    children.clear();
    children.push_back(std::move(inner));
    children.push_back(std::move(last));
    return true;
}

void Expression::collect_additive_terms(std::vector<Expression>& terms) const {
    // Descends through ADD, SUBTRACT and NEGATE without keeping signs, so a - b yields the terms a
    // and b.
    if (op.id == op::ADD || op.id == op::SUBTRACT || op.id == op::NEGATE) {
        for (const auto& c : children) c.collect_additive_terms(terms);
        return;
    }
    terms.push_back(*this);
}

}  // namespace math
