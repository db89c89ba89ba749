/*
 * Gives the packed evaluators per-lane values of data-free operators by running the scalar
 * Expression::apply_op with an empty data set and context, so each lane matches the row evaluator.
 */
#include "math/eval/lane_kernels.hpp"

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"

namespace math {

// The excluded ids are those the packed paths compute themselves.
bool is_lane_op(int id) noexcept {
    if (!op::is_pointwise(id)) return false;
    switch (id) {
    case op::CONSTANT: case op::INTEGER: case op::VARIABLE: case op::ADD: case op::SUBTRACT:
    case op::MULTIPLY: case op::DIVIDE: case op::NEGATE: case op::DELAY_COLUMN:
    case op::SMA_COLUMN: case op::WMA_COLUMN: case op::MMA_COLUMN: case op::SMM_COLUMN:
        return false;
    default:
        return true;
    }
}

double lane_op(const Op& o, double a0, double a1, double a2) noexcept {
    // These operators read neither data nor context.
    static const Data_set no_data;
    // Built once and shared by every call.
    static const Context no_context;
    const double a[3] = {a0, a1, a2};
    const int row = 0;
    return Expression::apply_op(o, no_data, 0, row, nullptr, 0, no_context, a);
}

}  // namespace math
