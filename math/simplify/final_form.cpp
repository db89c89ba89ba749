/*
 * Rewrites a simplified tree into the form in which it is shown and stored. simplify_final_rules
 * works from the leaves upward: for each node it first finishes the children, then sorts the
 * node's terms by expression_order and tries one rewrite through simplify_final_form, and repeats
 * until neither changes anything or the round limit is reached. Sums merge quotients over equal
 * denominators, or else turn their negative terms into a subtraction. Products led by -1 become a
 * negation. Merging a numerator hands it back to the general rule loop with expansion off.
 */
#include "math/simplify/final_form.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "math/model/node_builders.hpp"
#include "math/simplify/integer_arithmetic.hpp"
#include "math/simplify/order.hpp"
#include "math/simplify/rule_loop.hpp"

namespace math {

namespace {

bool is_quotient(const Expression& e) noexcept { return e.op.id == op::DIVIDE && e.children.size() == 2; }

bool is_negative_constant(const Expression& e) noexcept {
    return (e.op.id == op::INTEGER && e.op.integer < 0) || (e.op.id == op::CONSTANT && e.op.value < 0.0);
}

// A term the subtraction takes: a negation, a negative constant, or a product led by one.
bool is_negative_term(const Expression& e) noexcept {
    if (e.op.id == op::NEGATE) return !e.children.empty();
    if (e.op.id == op::MULTIPLY) return !e.children.empty() && is_negative_constant(e.children[0]);
    return is_negative_constant(e);
}

// Both fields, whatever the id: the value's sign bit flipped, the integer negated.
void negate_constant(Expression& e) noexcept {
    // Both fields are flipped so that one call serves INTEGER and CONSTANT nodes alike, without
    // checking the id.
    e.op.value = -e.op.value;
    e.op.integer = simplify_int::negate(e.op.integer);
}

bool is_one(const Expression& e) noexcept {
    return (e.op.id == op::CONSTANT && e.op.value == 1.0) || (e.op.id == op::INTEGER && e.op.integer == 1);
}
bool is_minus_one(const Expression& e) noexcept {
    return (e.op.id == op::CONSTANT && e.op.value == -1.0) || (e.op.id == op::INTEGER && e.op.integer == -1);
}

// The positive form of a negative term, as the subtraction takes it.
Expression subtracted(Expression t) {
    // A negation is only taken when it has an operand (see is_negative_term), so front() exists
    // here.
    if (t.op.id == op::NEGATE) return std::move(t.children.front());
    if (t.op.id != op::MULTIPLY) {
        negate_constant(t);
        return t;
    }
    // (-3)*x gives 3*x. (-1)*x*y gives 1*x*y, whose 1 is then dropped to leave x*y. A product left
    // with one factor becomes that factor.
    negate_constant(t.children.front());
    if (is_one(t.children.front())) {
        t.children.erase(t.children.begin());
        if (t.children.size() == 1) return std::move(t.children.front());
    }
    return t;
}

// a/c + b/c -> (a + b)/c for the first pair over equal denominators.
bool merge_quotients(Expression& e, const Data_set& data, const Context& context) {
    auto& kids = e.children;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        if (!is_quotient(kids[i])) continue;
        for (std::size_t j = i + 1; j < kids.size(); ++j) {
            if (!is_quotient(kids[j]) || !(kids[j].children[1] == kids[i].children[1])) continue;
            Expression& numerator = kids[i].children[0];
            numerator.add(std::move(kids[j].children[0]));
            // The merged numerator a + b goes through the rule loop before the second quotient is
            // erased, so for example x/c + x/c can collect to (2*x)/c.
            simplify_rules(numerator, data, context, Expansion::off);
            // j > i, so erasing j leaves kids[i] where it was.
            kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(j));
            if (kids.size() == 1) e = std::move(kids.front());
            return true;
        }
    }
    return false;
}

// p + q - r - s from a sum whose negative terms are r and s; when every term is negative the
// first stays in front as it is.
bool to_subtraction(Expression& e) {
    bool any = false, all = true;
    for (const auto& c : e.children) {
        const bool negative = is_negative_term(c);
        any = any || negative;
        all = all && negative;
    }
    if (!any) return false;
    Expression positive = Expression(Op(op::ADD));
    // Slot 0 is kept for the minuend and filled after the loop.
    std::vector<Expression> parts(1);
    for (std::size_t k = 0; k < e.children.size(); ++k) {
        Expression& c = e.children[k];
        // When every term is negative, the first stays as it is so the subtraction has a minuend:
        // -a + (-b) becomes -a - b.
        if ((all && k == 0) || !is_negative_term(c))
            positive.children.push_back(std::move(c));
        else
            parts.push_back(subtracted(std::move(c)));
    }
    // x + (-2)*y gives subtract(x, 2*y) rather than a sum with one child.
    if (positive.children.size() == 1) parts.front() = std::move(positive.children.front());
    else parts.front() = std::move(positive);
    e = Expression(Op(op::SUBTRACT), std::move(parts));
    return true;
}

// (-1)*x*y -> -(x*y).
bool to_negation(Expression& e) {
    if (e.children.empty() || !is_minus_one(e.children.front())) return false;
    e.children.erase(e.children.begin());
    if (e.children.size() == 1) e = std::move(e.children.front());
    // e is moved out first because it is overwritten by the negation that takes it.
    Expression operand = std::move(e);
    e = negate(std::move(operand));
    return true;
}

}  // namespace

bool simplify_final_form(Expression& e, const Data_set& data, const Context& context) {
    switch (e.op.id) {
    // A subtraction is only formed when no pair of quotients merged in this round.
    case op::ADD: return merge_quotients(e, data, context) || to_subtraction(e);
    case op::MULTIPLY: return to_negation(e);
    default: return false;
    }
}

bool simplify_final_rules(Expression& e, const Data_set& data, const Context& context) {
    return simplify_final_rules(e, data, context, nullptr);
}

bool simplify_final_rules(Expression& e, const Data_set& data, const Context& context, const Stop_request* stop) {
    bool changed = false;
    for (int round = 0; round < max_rule_rounds; ++round) {
        // Throws Work_abandoned when the stop is requested, which leaves earlier rewrites in
        // place.
        abandon_if_stopped(stop);
        for (std::size_t i = 0; i < e.children.size(); ++i)
            if (simplify_final_rules(e.children[i], data, context, stop)) changed = true;
        // The || means a final-form rewrite is only tried when sorting changed nothing. Either
        // change runs the children again in the next round.
        if (sort_terms(e, expression_order) || simplify_final_form(e, data, context)) {
            changed = true;
            continue;
        }
        break;
    }
    return changed;
}

}  // namespace math
