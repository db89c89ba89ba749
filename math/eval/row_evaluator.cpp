// Scalar evaluation of a tree at one row: the walk and the top of the tree in double precision.

#include "math/eval/evaluation_frame.hpp"
#include "math/eval/walk.hpp"
#include "math/model/expression.hpp"

namespace math {

// Walks with a frame the caller has already built, so no frame is assembled here.
double row_value(const Expression& e, const Row_frame& f) { return walk<double>(e, f); }

double aggregate_value(const Expression& node, const Row_frame& f) { return aggregate_node<double>(node, f); }

// Packs the arguments into a Row_frame, passing source and delay through as given, and walks from
// this node.
double Expression::evaluate_row(const Data_set& data, int series, const int& row, const Row_ref& ref,
                                const Context& context, const evo::Solution* source, int delay) const {
    return walk<double>(*this, Row_frame{data, series, row, ref, context, source, delay});
}

// Starts at the top of the tree rather than in the walk, with the solution as source and no delay.
double Expression::evaluate_scalar(const Data_set& data, int series, const int& row, const Row_ref& ref,
                                   const Context& context, const evo::Solution& solution) const {
    return evaluate_top<double>(*this, Row_frame{data, series, row, ref, context, &solution, 0});
}

// The same top-level evaluation, but with no solution in the frame: source is null.
double Expression::evaluate_at(const Data_set& data, int series, const int& row, const Row_ref& ref,
                               const Context& context) const {
    return evaluate_top<double>(*this, Row_frame{data, series, row, ref, context, nullptr, 0});
}

}  // namespace math
