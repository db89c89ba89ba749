// The tree itself: equality, building, the structural queries and variable substitution.

#include "math/model/expression.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace math {

// Operators and child counts are compared before any recursion, so trees of different shape fail
// without descending.
bool operator==(const Expression& a, const Expression& b) noexcept {
    if (!(a.op == b.op) || a.children.size() != b.children.size()) return false;
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (!(a.children[i] == b.children[i])) return false;
    return true;
}

namespace {
// The old content is moved into the first child before op and children are overwritten. That
// leaves it as the left operand and a as the right. The moved-from self briefly holds the constant
// 0.0 until its fields are replaced.
Expression& wrap(Expression& self, op::OP_ID id, Expression a) {
    std::vector<Expression> kids;
    kids.reserve(2);
    kids.push_back(std::move(self));
    kids.push_back(std::move(a));
    self.op = Op(id);
    self.children = std::move(kids);
    return self;
}
}  // namespace

Expression& Expression::multiply_by(Expression a) { return wrap(*this, op::MULTIPLY, std::move(a)); }
Expression& Expression::add(Expression a) { return wrap(*this, op::ADD, std::move(a)); }

bool Expression::uses_variable(int v) const noexcept {
    if (op.id == op::VARIABLE && op.variable == v) return true;
    for (const auto& c : children)
        if (c.uses_variable(v)) return true;
    return false;
}

bool Expression::contains_op(op::OP_ID id) const noexcept {
    if (op.id == id) return true;
    for (const auto& c : children)
        if (c.contains_op(id)) return true;
    return false;
}

bool Expression::calls_equation() const noexcept { return contains_op(op::CALL); }

const Expression* Expression::find_equation_call() const noexcept {
    if (op.id == op::CALL) return this;
    for (const auto& c : children)
        if (const Expression* f = c.find_equation_call()) return f;
    return nullptr;
}

// Shares the const search. Casting the constness away is sound because this object was reached
// through a non-const this.
Expression* Expression::find_equation_call() noexcept {
    return const_cast<Expression*>(static_cast<const Expression*>(this)->find_equation_call());
}

const Expression* Expression::last_call_of_equation(int i) const noexcept {
    // Children are searched last first, so the first hit below is the last in pre-order.
    for (auto c = children.rbegin(); c != children.rend(); ++c)
        if (const Expression* f = c->last_call_of_equation(i)) return f;
    // In pre-order this node precedes its descendants, so it is the answer only when no descendant
    // matched.
    return op.id == op::CALL && op.index == i ? this : nullptr;
}

namespace {
bool is_delay_type(int id) noexcept { return op::is_internal_variant(id); }

// A lag counts only on delay-type ids and is added to the deepest path below it. For example, a
// delay of 3 over a delay of 2 gives 5. A leaf gives its own lag. Lags may be negative, so the
// clamp keeps both ends of the int range.
std::int64_t max_delay64(const Expression& e) noexcept {
    const std::int64_t own = is_delay_type(e.op.id) ? e.op.integer : 0;
    std::int64_t result = own;
    for (const auto& c : e.children) result = std::max(result, own + max_delay64(c));
    // Clamp so that deep chains of huge lags cannot overflow.
    constexpr std::int64_t lim = std::numeric_limits<std::int32_t>::max();
    return std::clamp<std::int64_t>(result, -lim - 1, lim);
}
}  // namespace

int Expression::max_delay() const noexcept { return static_cast<int>(max_delay64(*this)); }

// Ids from op::VARIABLES through op::SUM are invariant whatever their children. The listed ids
// never are. Among other valid ids, a leaf is invariant only as a constant, and an inner node only
// when every child is.
bool Expression::is_row_invariant() const noexcept {
    const int id = op.id;
    if (id >= op::VARIABLES && id <= op::SUM) return true;
    switch (id) {
    case op::CALL: case op::D: case op::DELAY: case op::SMA: case op::ROW_COUNT:
    case op::OCCURRENCES: case op::DENSITY: case op::WMA: case op::MMA: case op::SMM:
        return false;
    default:
        break;
    }
    if (!op::is_valid(id)) return false;
    if (children.empty()) return id == op::CONSTANT || id == op::INTEGER;
    for (const auto& c : children)
        if (!c.is_row_invariant()) return false;
    return true;
}

// Children are handled before this node, so a copied argument is never searched again. A variable
// index outside arguments stays as it is.
void Expression::substitute_variables(const std::vector<Expression>& arguments) {
    for (auto& c : children) c.substitute_variables(arguments);
    if (op.id == op::VARIABLE && op.variable >= 0 &&
        static_cast<std::size_t>(op.variable) < arguments.size()) {
        *this = arguments[static_cast<std::size_t>(op.variable)];
    }
}

std::size_t Expression::node_count() const noexcept {
    std::size_t n = 1;
    for (const auto& c : children) n += c.node_count();
    return n;
}

}  // namespace math
