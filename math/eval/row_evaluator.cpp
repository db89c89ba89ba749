// Scalar evaluation of a tree at one row: the dispatch of the data-context operators, the
// pointwise recursion with its left fold, and the register-code run of equation calls.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/eval/structure_queries.hpp"
#include "math/eval/evaluation_frame.hpp"
#include "math/eval/evaluation_support.hpp"
#include "math/eval/register_code_run.hpp"
#include "math/eval/windows.hpp"

namespace math {

namespace {
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

using evaluation::abs64;
using evaluation::call_depth;
using evaluation::Depth_guard;
using evaluation::series_rows;
using evaluation::shifted;

// Variable v of the frame's series at row - delay.
double variable_at(const Row_frame& f, int v, int delay) noexcept {
    const Data_series* s = evaluation::series_at(f.data, f.series);
    if (!s) return nan_v;
    const std::int64_t q = static_cast<std::int64_t>(f.rows) - delay;
    if (q < 0 || q >= s->row_count() || v < 0 || v >= s->column_count()) return nan_v;
    return s->columns[static_cast<std::size_t>(v)][static_cast<std::size_t>(q)];
}

// Pointwise node: three argument slots filled by child_value, n-ary nodes folded left.
template <class Child>
double pointwise(const Expression& e, const Row_frame& f, const Child& child_value) {
    return evaluation::fold_pointwise(e, child_value, [&](const double* s) { return apply_at(e.op, f, s); }, nan_v);
}

// Subtree windows and delay at the frame's offset; the child is evaluated at further offsets.
double subtree_window(const Expression& node, const Expression& child, const Row_frame& f) {
    auto at = [&](std::int64_t lag) { return row_value(child, f.delayed(shifted(f.delay, lag))); };
    const std::int32_t n = node.op.integer;
    if (node.op.id == op::DELAY) return at(n);
    const std::int64_t m = abs64(n);
    if (m == 0) return nan_v;
    if (m > series_rows(f.data, f.series)) {
        // A window longer than the series reaches a row it does not have, which a child that
        // reads data sees as NaN: NaN without evaluating the child |n| times. A child that reads
        // no data has one value at every offset, and the window of it a short form.
        if (!reads_no_data(child)) return nan_v;
        return window_of_equal_values(node.op.id, at(0), m);
    }
    switch (node.op.id) {
    case op::SMA: {
        double sum = 0.0;
        for (std::int64_t i = 0; i < m; ++i) sum += at(i);
        return sum / static_cast<double>(m);
    }
    case op::WMA: {
        double sum = 0.0, total = 0.0;
        for (std::int64_t i = 0; i < m; ++i) {
            const double w = static_cast<double>(m - i);
            sum += at(i) * w;
            total += w;
        }
        return sum / total;
    }
    case op::MMA: {
        const double alpha = 1.0 - std::exp(std::log(0.001) / static_cast<double>(m));
        const double beta = 1.0 - alpha;
        double e = at(m - 1);
        for (std::int64_t i = 1; i < m; ++i) e = e * beta + at(m - 1 - i) * alpha;
        return e;
    }
    case op::SMM: {
        std::vector<double> buffer;
        buffer.reserve(static_cast<std::size_t>(m));
        for (std::int64_t i = 0; i < m; ++i) buffer.push_back(at(i));
        return window_median(buffer.data(), m);
    }
    default:
        return nan_v;
    }
}

// Column window leaves in the row evaluator: delay reads the column at a further offset; the
// windows become the subtree form over a variable leaf of the column, with n unreduced.
double column_window(const Expression& node, const Row_frame& f) {
    const long long k = window_column(f.data, f.context, node.op.index);
    if (k < 0) return nan_v;
    if (node.op.id == op::DELAY_COLUMN) {
        const std::int64_t lag = abs64(node.op.integer) % static_cast<std::int64_t>(f.context.history_rows);
        return variable_at(f, static_cast<int>(k), shifted(f.delay, lag < 0 ? -lag : lag));
    }
    Op window = node.op;
    switch (node.op.id) {
    case op::SMA_COLUMN: window.id = op::SMA; break;
    case op::WMA_COLUMN: window.id = op::WMA; break;
    case op::MMA_COLUMN: window.id = op::MMA; break;
    default: window.id = op::SMM; break;
    }
    const Expression leaf(Op::var(static_cast<std::int32_t>(k)));
    return subtree_window(Expression(window), leaf, f);
}

double expanded_call(const Expression& node, const Row_frame& f) {
    if (!f.source) return nan_v;
    Expression body;
    Context callee;
    if (!evaluation::prepare_expanded_call(node, *f.source, f.context, call_depth, body, callee)) return nan_v;
    const Depth_guard guard;
    return row_value(body, f.under(callee));
}

// An equation call run on the called equation's register code.
double register_call(const Expression& node, const Row_frame& f) {
    const evo::Solution& solution = *f.source;
    const int i = node.op.index;
    const evo::Solution_equation* called = evaluation::called_equation(solution, f.context, i);
    if (!called) return nan_v;
    const Context& sub = f.context.equation_contexts[static_cast<std::size_t>(i)];
    const evo::Solution_equation& eq = *called;

    const int len = evaluation::call_argument_slots(node.children.size(), sub.variable_count);
    Small_buffer<double, small_call_slots> args(static_cast<std::size_t>(len));
    for (int j = 0; j < len; ++j) {
        const Expression& child = node.children[static_cast<std::size_t>(j)];
        // A compound argument that the called code never reads is not evaluated.
        args[static_cast<std::size_t>(j)] =
            (child.children.empty() || eq.uses_variable(j)) ? scalar_value(child, f) : nan_v;
    }
    return run_register_code(eq.code, eq.used, nan_v, [&](const Op& o, double& result, const double* slots) {
        result = Expression::apply_op(o, f.data, f.series, f.rows, args.data(), len, sub, slots);
    });
}
}  // namespace

double row_value(const Expression& e, const Row_frame& f) {
    const Op& o = e.op;
    switch (static_cast<std::uint32_t>(o.id)) {
    case op::VARIABLE: return variable_at(f, o.variable, f.delay);
    case op::CALL: return expanded_call(e, f);
    case op::D: return nan_v;
    case op::DELAY_COLUMN: case op::SMA_COLUMN: case op::WMA_COLUMN: case op::MMA_COLUMN:
    case op::SMM_COLUMN:
        return column_window(e, f);
    case op::DELAY: case op::SMA: case op::WMA: case op::MMA: case op::SMM:
        if (e.children.size() != 1) return nan_v;
        return subtree_window(e, e.children.front(), f);
    case op::VARIABLES: case op::CONSTANTS: case op::COMPLEXITY: case op::CONTAINS:
    case op::CONTAINS_OP:
        return structure_query(e, f.context, f.source);
    case op::MEAN: case op::STD: case op::SUM:
    case op::MEDIAN: case op::IQR: case op::IQM:
    case op::OCCURRENCES: case op::DENSITY:
        return aggregate_value(e, f);
    case op::ROW_COUNT: return static_cast<double>(f.context.usable_row_count(f.data));
    default:
        break;
    }
    if (!op::is_pointwise(o.id)) return nan_v;
    return pointwise(e, f, [&f](const Expression& c) { return row_value(c, f); });
}

double scalar_value(const Expression& e, const Row_frame& f) {
    if (e.op.id == op::CALL) return register_call(e, f);
    if (!op::is_pointwise(e.op.id)) return row_value(e, f);
    return pointwise(e, f, [&f](const Expression& c) { return scalar_value(c, f); });
}

double value_at(const Expression& e, const Row_frame& f) {
    if (e.op.id == op::CALL) return nan_v;
    if (!op::is_pointwise(e.op.id)) return row_value(e, f);
    return pointwise(e, f, [&f](const Expression& c) { return value_at(c, f); });
}

double Expression::evaluate_row(const Data_set& data, int series, const int& row, const Row_ref& ref,
                                const Context& context, const evo::Solution* source, int delay) const {
    return row_value(*this, Row_frame{data, series, row, ref, context, source, delay});
}

double Expression::evaluate_scalar(const Data_set& data, int series, const int& row, const Row_ref& ref,
                                   const Context& context, const evo::Solution& solution) const {
    return scalar_value(*this, Row_frame{data, series, row, ref, context, &solution, 0});
}

double Expression::evaluate_at(const Data_set& data, int series, const int& row, const Row_ref& ref,
                               const Context& context) const {
    return value_at(*this, Row_frame{data, series, row, ref, context, nullptr, 0});
}

}  // namespace math
