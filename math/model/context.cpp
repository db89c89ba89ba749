#include "math/model/context.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"

namespace math {

void Context::add_variable(const std::string& name, int column) {
    ++variable_count;
    variable_names.push_back(name);
    columns.push_back(column);
    // Column numbers near the int limit must not overflow when one is added.
    const std::int64_t next = static_cast<std::int64_t>(column) + 1;
    const std::int64_t capped = std::min<std::int64_t>(next, std::numeric_limits<std::int32_t>::max());
    explicit_column_count = static_cast<std::int32_t>(std::max<std::int64_t>(explicit_column_count, capped));
}

void Context::remove_variable(int i) {
    if (i < 0) return;
    const std::size_t k = static_cast<std::size_t>(i);
    if (k < variable_names.size()) variable_names.erase(variable_names.begin() + static_cast<std::ptrdiff_t>(k));
    --variable_count;
    if (k < columns.size()) columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(k));
    for (auto& c : columns)
        if (c > i) --c;
}

void Context::set_history_and_columns(int history, int count) {
    history_rows = history;
    explicit_column_count = count;
    for (auto& c : equation_contexts) c.set_history_and_columns(history, count);
}

int Context::column_count() const noexcept {
    if (explicit_column_count != 0) return explicit_column_count;
    if (columns.empty()) return 0;
    const std::int64_t m = *std::max_element(columns.begin(), columns.end());
    return static_cast<int>(std::min<std::int64_t>(m + 1, std::numeric_limits<std::int32_t>::max()));
}

bool Context::allows_delay_ops() const noexcept {
    for (const auto& c : equation_contexts) {
        for (op::OP_ID id : c.allowed_ops)
            if (op::is_internal_variant(id)) return true;
        if (c.allows_delay_ops()) return true;
    }
    return false;
}

int Context::usable_row_count(const Data_set& data) const noexcept {
    const std::int64_t h = std::max(history_rows, 0);
    std::int64_t sum = 0;
    for (const auto& s : data.series) {
        const std::int64_t d = s.row_count() - h;
        if (d >= 0) sum += d;
    }
    return static_cast<int>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

namespace {

constexpr double pi = 3.141592653589793;

// A Cauchy draw with median 0 and scale 20 from one uniform real.
double cauchy20(Rand48& g) noexcept { return 0.0 + 20.0 * std::tan(pi * (g.uniform01() - 0.5)); }

// floor(c + 0.5) as an int; a rounded value outside the int range (or NaN) gives INT_MIN.
std::int32_t round_to_int(double c) noexcept {
    const double r = std::floor(c + 0.5);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// The rejection tests shared by both draws (arity bound, the variable without variables, the
// default draw set without a list); the leaf test of random_op_id comes on top.
bool passes(const Context& c, int id, int max_arity) noexcept {
    if (op::arity(id) > max_arity) return false;
    if (c.variable_count == 0 && id == op::VARIABLE) return false;
    if (c.allowed_ops.empty() && !op::is_default_draw(id)) return false;
    return true;
}

// One candidate id: from the allowed list, or any of the 83 ids.
int draw_candidate(const Context& c, Rand48& g) noexcept {
    if (c.allowed_ops.empty()) return static_cast<int>(g.uniform_index(op::OP_COUNT));
    return c.allowed_ops[g.uniform_index(static_cast<std::uint32_t>(c.allowed_ops.size()))];
}

template <class Pred>
bool any_candidate(const Context& c, Pred pred) noexcept {
    if (c.allowed_ops.empty()) {
        for (int id = 0; id < op::OP_COUNT; ++id)
            if (pred(id)) return true;
        return false;
    }
    for (const op::OP_ID id : c.allowed_ops)
        if (pred(id)) return true;
    return false;
}

}  // namespace

bool Context::can_draw_op_id(int bound) const noexcept {
    // A non-leaf is only ever wanted when the list offers one, and every non-leaf of the list then
    // fits a bound of 3 or more; so only the leaf case can leave a draw without candidates.
    return any_candidate(*this, [&](int id) { return op::is_leaf(id) && passes(*this, id, bound); });
}

bool Context::can_draw_op(int max_arity) const noexcept {
    return any_candidate(*this, [&](int id) { return passes(*this, id, max_arity); });
}

op::OP_ID Context::random_op_id(int bound, Rand48& g) const {
    if (!can_draw_op_id(bound)) throw std::invalid_argument("no allowed operator fits the random draw");
    bool leaf_required = true;
    if (bound >= 3) leaf_required = g.uniform01() < 0.2;
    const bool offers_non_leaf =
        allowed_ops.empty() ||
        std::any_of(allowed_ops.begin(), allowed_ops.end(), [](op::OP_ID id) { return !op::is_leaf(id); });
    const bool leaf_wanted = leaf_required || !offers_non_leaf;
    for (;;) {
        const int id = draw_candidate(*this, g);
        if (op::is_leaf(id) != leaf_wanted) continue;
        if (!passes(*this, id, bound)) continue;
        return static_cast<op::OP_ID>(id);
    }
}

Op Context::random_op(int max_arity, Rand48& g) const {
    if (!can_draw_op(max_arity)) throw std::invalid_argument("no allowed operator fits the random draw");
    int id;
    do {
        id = draw_candidate(*this, g);
    } while (!passes(*this, id, max_arity));
    Op o;
    random_value(o, static_cast<op::OP_ID>(id), g);
    return o;
}

void Context::random_value(Op& o, op::OP_ID id, Rand48& g) const {
    o.value = cauchy20(g);
    o.integer = round_to_int(cauchy20(g));
    o.variable = variable_count > 0 ? static_cast<std::int32_t>(g.uniform_index(static_cast<std::uint32_t>(variable_count))) : 0;
    o.index = static_cast<std::int32_t>(g.uniform_int30());
    o.id = id;
}

double Context::complexity(const Expression& tree) const noexcept {
    double sum = weight(tree.op.id);
    for (const auto& c : tree.children) sum += complexity(c);
    return sum;
}

double Context::bytecode_complexity(const Bytecode& code) const {
    if (code.empty()) return 0.0;
    return instruction_complexity(code, code.size() - 1);
}

double Context::instruction_complexity(const Bytecode& code, int i) const {
    if (i < 0 || i >= code.size()) return 0.0;
    // One sum per instruction, in code order: a code whose instructions each use the previous
    // one twice would otherwise be walked 2^n times.
    std::array<double, 128> small;
    std::vector<double> large;
    double* memo = small.data();
    if (static_cast<std::size_t>(i) >= small.size()) {
        large.resize(static_cast<std::size_t>(i) + 1);
        memo = large.data();
    }
    for (int j = 0; j <= i; ++j) {
        const RegisterOp& r = code.ops[static_cast<std::size_t>(j)];
        double sum = weight(r.op.id);
        const int n = op::arity(r.op.id);
        for (int k = 0; k < n; ++k) {
            const int a = r.args[static_cast<std::size_t>(k)];
            // An argument that names no earlier instruction is outside valid code; count nothing.
            if (a >= 0 && a < j) sum += memo[a];
        }
        memo[j] = sum;
    }
    return memo[i];
}

}  // namespace math

namespace math {

Context Context::equation_context(int i) const {
    const Context& sub = equation_contexts[static_cast<std::size_t>(i)];
    Context c = *this;
    c.allowed_ops = sub.allowed_ops;
    c.weights = sub.weights;
    c.columns = sub.columns;
    c.history_rows = sub.history_rows;
    c.explicit_column_count = sub.explicit_column_count;
    return c;
}

std::string Context::variable_names_key() const {
    std::string key;
    for (std::size_t i = 0; i < variable_names.size(); ++i) {
        if (i) key += ';';
        key += variable_names[i];
    }
    return key;
}

}  // namespace math
