/*
 * Rewrites expression trees into the normal shape the other rules expect. simplify_normalize
 * chooses one rewrite by operator id, and simplify_normalize_rules drives it over a subtree. Each
 * round normalises the children first, then tries one rewrite or a sort of the node's terms, and
 * repeats while either fires.
 */
#include "math/simplify/normalisation.hpp"

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "math/model/node_builders.hpp"
#include "math/simplify/order.hpp"

namespace math {

namespace {

// Each round that rewrites a node triggers another pass over its new children, so this bound caps
// the work when rewrites keep firing.
constexpr int max_rounds = 100;

// -x becomes (-1.0)*x.
bool negation_to_product(Expression& e) {
    // Only the one-operand form is rewritten; a NEGATE with another child count is left alone.
    if (e.children.size() != 1) return false;
    e = -1.0 * std::move(e.children[0]);
    return true;
}

// a - b - c becomes a + (-1.0)*b + (-1.0)*c.
void subtraction_to_sum(Expression& e) {
    e.op.id = op::ADD;
    for (std::size_t i = 1; i < e.children.size(); ++i) e.children[i] = -1.0 * std::move(e.children[i]);
}

// Dissolves the first child of the node's own id and row-invariance into the node: its later
// children go to the end, its first child takes its place.
bool flatten_one_child(Expression& e) {
    // Only a child whose row-invariance matches the parent's is dissolved, so an invariant sub-sum
    // inside a varying sum stays grouped.
    const bool invariant = e.is_row_invariant();
    auto& kids = e.children;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        Expression& k = kids[i];
        if (k.op.id != e.op.id || k.children.empty() || k.is_row_invariant() != invariant) continue;
        // The grandchildren are moved out before reserve, because reserve may reallocate the
        // vector and leave k dangling. Example: add(a, add(b, c, d), e) becomes add(a, b, e, c,
        // d).
        std::vector<Expression> inner = std::move(k.children);
        kids.reserve(kids.size() + inner.size() - 1);
        for (std::size_t j = 1; j < inner.size(); ++j) kids.push_back(std::move(inner[j]));
        kids[i] = std::move(inner[0]);
        return true;
    }
    return false;
}

// divide(a, b, c, ...) becomes divide(a, multiply(b, c, ...)).
void divisors_to_product(Expression& e) {
    std::vector<Expression> divisors(std::make_move_iterator(e.children.begin() + 1),
                                     std::make_move_iterator(e.children.end()));
    e.children.resize(1);
    e.children.emplace_back(Op(op::MULTIPLY), std::move(divisors));
}

// op(c1, ..., cn) becomes op(op(c1, ..., c(n-1)), cn).
void peel_last_child(Expression& e) {
    Expression last = std::move(e.children.back());
    e.children.pop_back();
    const Op outer(e.op.id);
    // Example: pow(a, b, c) becomes pow(pow(a, b), c). With four children the inner node keeps
    // three, and it is peeled again when its own turn comes.
    e = Expression(Node_spec{outer, std::move(e), std::move(last)});
}

}  // namespace

bool simplify_normalize(Expression& e, const Data_set&, const Context&) {
    const int id = e.op.id;
    if (id == op::NEGATE) return negation_to_product(e);
    if (id == op::SUBTRACT) {
        subtraction_to_sum(e);
        return true;
    }
    if (id == op::ADD || id == op::MULTIPLY) return flatten_one_child(e);
    if (e.children.size() < 3) return false;
    if (id == op::DIVIDE) {
        divisors_to_product(e);
        return true;
    }
    if (op::arity(id) != 2) return false;
    peel_last_child(e);
    return true;
}

bool simplify_normalize_rules(Expression& e, const Data_set& data, const Context& context) {
    return simplify_normalize_rules(e, data, context, nullptr);
}

bool simplify_normalize_rules(Expression& e, const Data_set& data, const Context& context,
                              const Stop_request* stop) {
    bool changed = false;
    for (int round = 0; round < max_rounds; ++round) {
        abandon_if_stopped(stop);
        for (std::size_t i = 0; i < e.children.size(); ++i)
            if (simplify_normalize_rules(e.children[i], data, context, stop)) changed = true;
        // When the node changes, the next round rescans its children, which may be new.
        if (simplify_normalize(e, data, context) || sort_terms(e, expression_order_normal)) {
            changed = true;
            continue;
        }
        break;
    }
    return changed;
}

}  // namespace math
