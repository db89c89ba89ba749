#pragma once
// The evaluation frame: everything an evaluation reads besides the tree, in one record that the
// evaluators pass down instead of seven parameters. The builders here are the one place where a
// frame's reference is made to name the same position as its rows.

#include "math/data/data_set.hpp"
#include "math/eval/evaluation_support.hpp"
#include "math/eval/lanes_x2.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/eval/row_ref.hpp"
#include "math/model/op.hpp"

namespace evo {
class Solution;
}

namespace math {

class Context;
class Expression;

// The data set and series index, the rows (one row, or a block's rows), the reference that
// names the same position for the variable leaves of the operator switches, the context the
// tree is read under, the solution that equation calls name (nullptr: every call is NaN), the
// delay offset of variable reads, and the expanded equation calls above this node on the paths
// that count them in the frame (Lane_traits::call_depth).
template <class Rows, class Ref>
struct Evaluation_frame {
    const Data_set& data;
    int series;
    Rows rows;
    Ref ref;
    const Context& context;
    const evo::Solution* source;
    int delay;
    int depth = 0;

    // The same position read at another delay offset.
    Evaluation_frame delayed(int d) const noexcept {
        Evaluation_frame f = *this;
        f.delay = d;
        return f;
    }
    // The same position read under another context (a called equation's), one expanded call
    // deeper.
    Evaluation_frame under(const Context& c) const noexcept {
        return {data, series, rows, ref, c, source, delay, depth + 1};
    }
};

// One row: the scalar path.
using Row_frame = Evaluation_frame<int, Row_ref>;
// A row pair {r0, r1}: the two-row path, lane 0 at r1.
using Pair_frame = Evaluation_frame<const int*, Row_ref_x2>;
// Four rows: the four-row path, lane j at rows[3 - j].
using Quad_frame = Evaluation_frame<const int*, Row_ref_x4>;

// The frame at one row of a series.
inline Row_frame row_frame(const Data_set& data, int series, int row, const Context& context,
                           const evo::Solution* source, int delay) noexcept {
    return {data, series, row, Row_ref{evaluation::series_at(data, series), row}, context, source, delay};
}

// The frame at row pair {rows[0], rows[1]} of a series.
inline Pair_frame pair_frame(const Data_set& data, int series, const int* rows, const Context& context,
                             const evo::Solution& solution, int delay) noexcept {
    return {data, series, rows, Row_ref_x2{evaluation::series_at(data, series), rows[0], rows[1]}, context, &solution, delay};
}

// The frame at four rows of a series.
inline Quad_frame quad_frame(const Data_set& data, int series, const int* rows, const Context& context,
                             const evo::Solution& solution, int delay) noexcept {
    Row_ref_x4 ref;
    ref.series = evaluation::series_at(data, series);
    for (int j = 0; j < 4; ++j) ref.rows[j] = rows[j];
    return {data, series, rows, ref, context, &solution, delay};
}

// ---- the scalar path's entry points on a frame (row evaluator, operator switch, aggregates) ----

// Expression::evaluate_row: every node at the frame's row and delay.
double row_value(const Expression& e, const Row_frame& f);
// Expression::apply_op with the frame's reference as the variable source.
double apply_at(const Op& o, const Row_frame& f, const double* a);
// Expression::evaluate_aggregate: an aggregate node at the frame's row.
double aggregate_value(const Expression& node, const Row_frame& f);
// Expression::aggregate_density: a density node at the frame's row.
double density_value(const Expression& node, const Row_frame& f);


// ---- the two-row path ----

// Expression::evaluate_x2: delay 0, calls at this level run their register code, every other
// data-context node is evaluated as evaluate_row_x2 does.
__m128d pair_value(const Expression& e, const Pair_frame& f);
// Expression::apply_op_x2 with the frame's reference as the variable source.
__m128d apply_pair(const Op& o, const Pair_frame& f, const __m128d* a);


// ---- the four-row path ----

// Expression::evaluate_row_x4: variables read at the frame's delay, equation calls expanded.
Lanes_x4 quad_row_value(const Expression& e, const Quad_frame& f);
// Expression::apply_op_x4 with the frame's reference as the variable source.
Lanes_x4 apply_quad(const Op& o, const Quad_frame& f, const Lanes_x4* a);

}  // namespace math
