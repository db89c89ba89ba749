#pragma once
// The walk over a tree, written once for every lane type: the dispatch of the operators that
// read data (variables at a delay offset, expanded equation calls, delays and moving windows,
// the statistics over all rows, occurrences and density) beside the structure queries, N and
// the pointwise operators. The row evaluator (double), the two-row path (Lanes_x2) and the
// four-row path (Lanes_x4) instantiate it; where they depart from one another is a field of
// their Lane_traits.

#include <cstdint>
#include <limits>

#include "math/eval/aggregate_statistics.hpp"
#include "math/eval/call_sizes.hpp"
#include "math/eval/evaluation_support.hpp"
#include "math/eval/lane_arithmetic.hpp"
#include "math/eval/lane_traits.hpp"
#include "math/eval/small_buffer.hpp"
#include "math/eval/structure_queries.hpp"
#include "math/eval/window_arithmetic.hpp"
#include "math/eval/windows.hpp"
#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/solution.hpp"

namespace math {

// evaluate_row and its block forms: every node at the frame's rows and delay; equation calls
// are expanded into the called equation's tree.
template <class Lane>
Lane walk(const Expression& e, const Frame<Lane>& f);

// evaluate_scalar, evaluate_at, evaluate_x2 and evaluate_x4: the pointwise top of the tree
// through the operator switch at delay 0, where an equation call runs the called equation's
// register code (NaN without a source); below any other node, the walk.
template <class Lane>
Lane evaluate_top(const Expression& e, const Frame<Lane>& f);

// A statistic (mean .. sum) of the argument over all usable rows, from the path's caches, the
// same in every lane.
template <class Lane>
Lane statistic_lanes(const Expression& argument, Statistic statistic, const Data_set& data, const Context& context,
                     const evo::Solution* source, int delay) {
    return Lane_traits<Lane>::splat(
        argument.aggregate(statistic, Lane_traits<Lane>::caches(source), data, context, source, delay));
}

// In each lane, the rows at which the argument equals that lane's value (widened to double).
template <class Lane>
Lane occurrences(const Expression& argument, const Lane& values, const Data_set& data, const Context& context,
                 const evo::Solution* source, int delay) {
    using T = Lane_traits<Lane>;
    return from_lanes<Lane>(
        [&](int j) { return argument.aggregate_occurrences(T::lane(values, j), data, context, source, delay); });
}

// A density node at each row of the frame: the scalar density of the lane's row.
template <class Lane>
Lane density(const Expression& node, const Frame<Lane>& f) {
    return from_lanes<Lane>([&](int j) { return density_value(node, lane_frame<Lane>(f, j)); });
}

// An aggregate node (mean .. sum, occurrences, density) at the frame's rows; NaN for any other
// node, and for one that needs an argument and has none.
template <class Lane>
Lane aggregate_node(const Expression& node, const Frame<Lane>& f) {
    using T = Lane_traits<Lane>;
    Statistic statistic;
    if (!statistic_of(node.op.id, statistic)) return T::nan();
    if (statistic == Statistic::density) return density<Lane>(node, f);
    if (node.children.empty()) return T::nan();
    const Expression& argument = node.children.front();
    if (statistic == Statistic::occurrences)
        return occurrences<Lane>(argument, walk<Lane>(argument, f), f.data, f.context, f.source, f.delay);
    return statistic_lanes<Lane>(argument, statistic, f.data, f.context, f.source, f.delay);
}

namespace walk_parts {

// A delay or moving window of n over a child read by at(lag) at the frame's delay plus lag.
// child is the subtree, or nullptr for a column form, whose child is a variable leaf of the
// column.
template <class Lane, class At>
Lane moving_window(int id, std::int32_t n, const Frame<Lane>& f, const At& at, const Expression* child) {
    using T = Lane_traits<Lane>;
    if (id == op::DELAY) return at(n);
    const std::int64_t m = evaluation::abs64(n);
    if (m == 0) return T::nan();
    const std::int64_t rows = evaluation::series_rows(f.data, f.series);
    if (m > rows) {
        // A window longer than the series reaches a row it does not have, which a child that
        // reads data sees as NaN: NaN without evaluating the child |n| times. A child that
        // reads no data has one value at every offset, and the window of it a short form.
        if constexpr (T::median_inside_series) {
            const bool leaf = child == nullptr || child->op.id == op::VARIABLE;
            if (leaf && id == op::SMM &&
                static_cast<std::int64_t>(f.delay) + m <= std::numeric_limits<std::int32_t>::max())
                return T::median_inside(m, f.rows, f.delay, rows, at);
        }
        if (child == nullptr || !reads_no_data(*child)) return T::nan();
        if constexpr (T::equal_values == Equal_values::short_form) {
            const Lane v = at(0);
            return from_lanes<Lane>([&](int j) { return window_of_equal_values(id, T::lane(v, j), m); });
        } else {
            if (m > T::longest_walked_window) return T::nan();
            const Lane v = at(0);
            return subtree_window<Lane>(id, m, [&v](std::int64_t) { return v; });
        }
    }
    return subtree_window<Lane>(id, m, at);
}

// The subtree forms: the child at further offsets.
template <class Lane>
[[gnu::noinline]] Lane subtree_window_node(const Expression& node, const Frame<Lane>& f) {
    const Expression& child = node.children.front();
    auto at = [&](std::int64_t lag) { return walk<Lane>(child, f.delayed(evaluation::shifted(f.delay, lag))); };
    return moving_window<Lane>(node.op.id, node.op.integer, f, at, &child);
}

// The column forms in the walk: the delay reads the column at a further offset (|n| reduced by
// the history rows); the windows are the subtree forms over a variable leaf of the column,
// with n unreduced.
template <class Lane>
[[gnu::noinline]] Lane column_window_node(const Expression& node, const Frame<Lane>& f) {
    using T = Lane_traits<Lane>;
    const long long k = window_column(f.data, f.context, node.op.index);
    if (k < 0) return T::nan();
    if (node.op.id == op::DELAY_COLUMN)
        return T::variable(f, k, evaluation::shifted(f.delay, column_window_length(node.op.integer, f.context)));
    auto at = [&](std::int64_t lag) { return T::variable(f, k, evaluation::shifted(f.delay, lag)); };
    return moving_window<Lane>(subtree_form(node.op.id), node.op.integer, f, at, nullptr);
}

// An equation call below a data-context node: the called equation's tree with the call's
// arguments put in, evaluated under the equation's context.
template <class Lane>
[[gnu::noinline]] Lane expanded_call(const Expression& node, const Frame<Lane>& f) {
    using T = Lane_traits<Lane>;
    if (!f.source) return T::nan();
    Expression body;
    Context callee;
    if constexpr (T::call_depth == Call_depth::per_thread) {
        if (!evaluation::prepare_expanded_call(node, *f.source, f.context, evaluation::call_depth, body, callee))
            return T::nan();
        const evaluation::Depth_guard guard;
        return walk<Lane>(body, f.under(callee));
    } else {
        if (!evaluation::prepare_expanded_call(node, *f.source, f.context, f.depth, body, callee)) return T::nan();
        return walk<Lane>(body, f.under(callee));
    }
}

// An equation call at the top: the called equation's register code on the call's arguments.
template <class Lane>
[[gnu::noinline]] Lane register_call(const Expression& node, const Frame<Lane>& f) {
    using T = Lane_traits<Lane>;
    const int i = node.op.index;
    const evo::Solution_equation* called = evaluation::called_equation(*f.source, f.context, i);
    if (!called) return T::nan();
    const Context& sub = f.context.equation_contexts[static_cast<std::size_t>(i)];
    const evo::Solution_equation& eq = *called;

    const int len = evaluation::call_argument_slots(node.children.size(), sub.variable_count);
    Small_buffer<typename T::Stored, small_call_slots> args(static_cast<std::size_t>(len));
    for (int j = 0; j < len; ++j) {
        const Expression& child = node.children[static_cast<std::size_t>(j)];
        // A compound argument that the called code never reads is not evaluated.
        args[static_cast<std::size_t>(j)] =
            (child.children.empty() || eq.uses_variable(j)) ? evaluate_top<Lane>(child, f) : T::nan();
    }
    return T::run_call(eq, f, sub, args.data(), len);
}

// A sum, difference, product or quotient of two children, computed in place exactly as the
// kernel table computes it, the children in order.
template <class Lane, class Child>
Lane two_child_arithmetic(const Expression& node, const Child& child) {
    const Lane a = child(node.children[0]);
    const Lane b = child(node.children[1]);
    return kernels::arithmetic(node.op.id, a, b);
}

}  // namespace walk_parts

template <class Lane>
Lane walk(const Expression& e, const Frame<Lane>& f) {
    using T = Lane_traits<Lane>;
    const Op& o = e.op;
    const auto child = [&f](const Expression& c) { return walk<Lane>(c, f); };
    switch (static_cast<std::uint32_t>(o.id)) {
    // The commonest nodes first, computed in place exactly as the kernel table computes them.
    case op::CONSTANT:
        if (e.children.empty()) return T::splat(o.value);
        break;
    case op::ADD: case op::SUBTRACT: case op::MULTIPLY: case op::DIVIDE:
        if (e.children.size() == 2) return walk_parts::two_child_arithmetic<Lane>(e, child);
        break;
    case op::VARIABLE: return T::variable(f, o.variable, f.delay);
    case op::CALL: return walk_parts::expanded_call<Lane>(e, f);
    case op::D: return T::nan();
    case op::DELAY_COLUMN: case op::SMA_COLUMN: case op::WMA_COLUMN: case op::MMA_COLUMN:
    case op::SMM_COLUMN:
        return walk_parts::column_window_node<Lane>(e, f);
    case op::DELAY: case op::SMA: case op::WMA: case op::MMA: case op::SMM:
        if (e.children.size() != 1) return T::nan();
        return walk_parts::subtree_window_node<Lane>(e, f);
    case op::VARIABLES: case op::CONSTANTS: case op::COMPLEXITY: case op::CONTAINS:
    case op::CONTAINS_OP:
        return T::splat(structure_query(e, f.context, f.source));
    case op::MEAN: case op::STD: case op::SUM: case op::MEDIAN: case op::IQR: case op::IQM:
    case op::OCCURRENCES: case op::DENSITY:
        return aggregate_node<Lane>(e, f);
    case op::ROW_COUNT: return T::splat(static_cast<double>(f.context.usable_row_count(f.data)));
    default:
        break;
    }
    if (!op::is_pointwise(o.id)) return T::nan();
    return evaluation::fold_pointwise(e, child, [&o](const Lane* s) { return T::kernel(o, s); }, T::nan());
}

template <class Lane>
Lane evaluate_top(const Expression& e, const Frame<Lane>& f) {
    using T = Lane_traits<Lane>;
    const Op& o = e.op;
    const auto child = [&f](const Expression& c) { return evaluate_top<Lane>(c, f); };
    switch (o.id) {
    case op::CALL: return f.source ? walk_parts::register_call<Lane>(e, f) : T::nan();
    case op::CONSTANT:
        if (e.children.empty()) return T::splat(o.value);
        break;
    case op::VARIABLE:
        if (e.children.empty()) return T::read_ref(f.ref, o.variable);
        break;
    case op::ADD: case op::SUBTRACT: case op::MULTIPLY: case op::DIVIDE:
        if (e.children.size() == 2) return walk_parts::two_child_arithmetic<Lane>(e, child);
        break;
    default:
        break;
    }
    if (!op::is_pointwise(o.id)) return walk<Lane>(e, f);
    return evaluation::fold_pointwise(e, child, [&](const Lane* s) { return T::apply(o, f, s); }, T::nan());
}

}  // namespace math
