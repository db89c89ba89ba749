/*
 * Runs the rule families over a tree until none of them fires. simplify_rules treats a node in
 * rounds. It first tries the families in table order and stops at the first that rewrites. When
 * none does, it recurses into the children; when those are unchanged too, it tries one expansion
 * if that is enabled, and otherwise stops. Any change starts another round, up to max_rule_rounds,
 * and each round checks the stop request. simplify_identities removes the neutral and absorbing
 * constants that the other families leave behind.
 */
#include "math/simplify/rule_loop.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

#include "math/model/expression.hpp"
#include "math/simplify/constant_folding.hpp"
#include "math/simplify/expansion.hpp"
#include "math/simplify/like_terms.hpp"
#include "math/simplify/normalisation.hpp"
#include "math/simplify/order.hpp"
#include "math/simplify/power_rules.hpp"
#include "math/simplify/quotient_rules.hpp"
#include "math/simplify/rule_family.hpp"

namespace math {

namespace {

constexpr double two_pi = 6.283185307179586;

bool has_constant_child(const Expression& e, int k) noexcept {
    for (const auto& c : e.children)
        if (c.equals_constant(k)) return true;
    return false;
}

// After erasing neutral children: none left gives the constant `empty`, one left takes the
// node's place.
void settle(Expression& e, double empty) {
    if (e.children.empty())
        e = Expression(Op::constant(empty));
    else if (e.children.size() == 1)
        e = std::move(e.children.front());
}

void becomes_constant(Expression& e, double v) { e = Expression(Op::constant(v)); }

bool is_constant(const Expression& e) noexcept { return e.op.id == op::CONSTANT || e.op.id == op::INTEGER; }

// sin(s) or cos(s) with a sum s: its first constant term outside [0, 2*pi] is reduced by whole
// turns.
bool reduce_turns(Expression& e) {
    if (e.children.empty() || e.children[0].op.id != op::ADD) return false;
    for (Expression& t : e.children[0].children) {
        if (!is_constant(t)) continue;
        const double c = t.op.id == op::CONSTANT ? t.op.value : static_cast<double>(t.op.integer);
        if (!std::isfinite(c) || !(c < 0.0 || c > two_pi)) continue;
        // Example: 7 gives q = 1 and becomes 7 - 2*pi ≈ 0.717, while -1 gives q = -1 and becomes
        // about 5.283. The result is a real constant even when the term was an integer.
        const double q = std::floor(c / two_pi);
        if (q == 0.0) continue;
        becomes_constant(t, c - q * two_pi);
        return true;
    }
    return false;
}

// The sort of a sum's or product's terms, in the loop's table of families.
bool sort_normal(Expression& e, const Data_set&, const Context&) { return sort_terms(e, expression_order_normal); }

// The families in the order the loop tries them.
constexpr Rule_family families[] = {
    simplify_identities, simplify_abs,      simplify_normalize,  sort_normal,
    simplify_constants,  simplify_division, simplify_powers,     simplify_logarithms,
    simplify_cancel,     simplify_quotients, simplify_collect,
};

// The first family that rewrites ends the scan, so earlier entries in the table take precedence
// over later ones on the same node.
bool any_family(Expression& e, const Data_set& data, const Context& context) {
    for (Rule_family family : families)
        if (family(e, data, context)) return true;
    return false;
}

}  // namespace

bool erase_constant_children(std::vector<Expression>& children, int k) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].equals_constant(k)) continue;
        // Kept children are moved down in place, keeping their order; when nothing matched, the
        // vector is not resized.
        if (kept != i) children[kept] = std::move(children[i]);
        ++kept;
    }
    if (kept == children.size()) return false;
    children.resize(kept);
    return true;
}

bool simplify_identities(Expression& e, const Data_set&, const Context&) {
    switch (e.op.id) {
    case op::MULTIPLY:
        // The zero test comes first, so a product with any zero factor collapses to 0.0 whatever
        // its other factors.
        if (has_constant_child(e, 0)) {
            becomes_constant(e, 0.0);
            return true;
        }
        if (!erase_constant_children(e.children, 1)) return false;
        // Example: 1 * 1 settles to 1.0, and 1 * x settles to x.
        settle(e, 1.0);
        return true;
    case op::DIVIDE:
        if (e.children.empty()) return false;
        // A zero numerator gives 0.0 whatever the denominator.
        if (e.children[0].equals_constant(0)) {
            becomes_constant(e, 0.0);
            return true;
        }
        if (e.children.size() != 2 || !e.children[1].equals_constant(1)) return false;
        e = std::move(e.children[0]);
        return true;
    case op::ADD:
        if (!erase_constant_children(e.children, 0)) return false;
        // Example: 0 + 0 settles to 0.0, and 0 + x settles to x.
        settle(e, 0.0);
        return true;
    case op::EXP:
        if (e.children.empty() || !e.children[0].equals_constant(0)) return false;
        becomes_constant(e, 1.0);
        return true;
    case op::POW:
        if (e.children.empty()) return false;
        if (!e.children[0].equals_constant(1) && !(e.children.size() > 1 && e.children[1].equals_constant(1)))
            return false;
        // Either case keeps the first child, so pow(1, x) gives the 1 and pow(x, 1) gives x.
        e = std::move(e.children[0]);
        return true;
    case op::SIN: case op::COS: return reduce_turns(e);
    default: return false;
    }
}

bool simplify_rules(Expression& e, const Data_set& data, const Context& context, Expansion expansion,
                    const Stop_request* stop) {
    bool changed = false;
    for (int round = 0; round < max_rule_rounds; ++round) {
        // A round may rescan the whole subtree, so each is worth a look at the request.
        abandon_if_stopped(stop);
        // The families at this node go first; the children are revisited only once the node itself
        // is stable.
        if (any_family(e, data, context)) {
            changed = true;
            continue;
        }
        bool child_changed = false;
        for (auto& c : e.children)
            if (simplify_rules(c, data, context, expansion, stop)) child_changed = true;
        if (child_changed) {
            changed = true;
            continue;
        }
        // Expansion runs only when neither the node nor its children changed. A successful
        // expansion starts another round, so the expanded form is simplified in turn.
        if (expansion == Expansion::off || !simplify_expand(e, data, context)) break;
        changed = true;
    }
    return changed;
}

}  // namespace math
