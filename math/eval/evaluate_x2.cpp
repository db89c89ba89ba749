// Two-row block evaluation: one pass over the tree for both rows of a pair, the walk and the
// top of the tree on two double lanes.

#include "math/eval/evaluation_frame.hpp"
#include "math/eval/value_cache.hpp"
#include "math/eval/walk.hpp"
#include "math/model/expression.hpp"

namespace math {

namespace {

// Fixes the lane type to two doubles and passes the solution by address. The aggregate methods
// below differ only in the Statistic they pass.
__m128d statistic_x2(const Expression& argument, Statistic statistic, const Data_set& data, const Context& context,
                     const evo::Solution& solution, int delay) {
    return statistic_lanes<Lanes_x2>(argument, statistic, data, context, &solution, delay);
}
}  // namespace

__m128d pair_value(const Expression& e, const Pair_frame& f) { return evaluate_top<Lanes_x2>(e, f); }

// Delay is 0 and depth takes its default. The reference comes from the caller rather than from
// pair_frame, so it must name the same two rows. The result is also returned for chaining.
__m128d& Expression::evaluate_x2(__m128d& result, const Data_set& data, int series, const int* rows,
                                 const Row_ref_x2& ref, const Context& context,
                                 const evo::Solution& solution) const {
    return result = evaluate_top<Lanes_x2>(*this, Pair_frame{data, series, rows, ref, context, &solution, 0});
}

__m128d& Expression::evaluate_row_x2(__m128d& result, const Data_set& data, int series,
                                     const int* rows, const Row_ref_x2& ref, const Context& context,
                                     const evo::Solution& solution, int delay) const {
    // Unlike evaluate_x2, this walks every node at the given delay.
    return result = walk<Lanes_x2>(*this, Pair_frame{data, series, rows, ref, context, &solution, delay});
}

__m128d& Expression::aggregate_density_x2(__m128d& result, const Data_set& data, int series,
                                          const int* rows, const Context& context,
                                          const evo::Solution& solution, int delay) const {
    // The frame comes from pair_frame, which builds the reference from rows[0] and rows[1], so no
    // reference parameter is taken.
    return result = density<Lanes_x2>(*this, pair_frame(data, series, rows, context, solution, delay));
}

__m128d& Expression::aggregate_mean_x2(__m128d& result, const Data_set& data, const Context& context,
                                       const evo::Solution& solution, int delay) const {
    // This expression itself is the argument. No series or rows are given; statistic_lanes
    // receives only the data, context, solution and delay.
    return result = statistic_x2(*this, Statistic::mean, data, context, solution, delay);
}

__m128d& Expression::aggregate_std_x2(__m128d& result, const Data_set& data, const Context& context,
                                      const evo::Solution& solution, int delay) const {
    // The same as the mean with Statistic::std.
    return result = statistic_x2(*this, Statistic::std, data, context, solution, delay);
}

__m128d& Expression::aggregate_median_x2(__m128d& result, const Data_set& data, const Context& context,
                                         const evo::Solution& solution, int delay) const {
    // The same as the mean with Statistic::median.
    return result = statistic_x2(*this, Statistic::median, data, context, solution, delay);
}

__m128d& Expression::aggregate_iqr_x2(__m128d& result, const Data_set& data, const Context& context,
                                      const evo::Solution& solution, int delay) const {
    // The same as the mean with Statistic::iqr.
    return result = statistic_x2(*this, Statistic::iqr, data, context, solution, delay);
}

__m128d& Expression::aggregate_iqm_x2(__m128d& result, const Data_set& data, const Context& context,
                                      const evo::Solution& solution, int delay) const {
    // The same as the mean with Statistic::iqm.
    return result = statistic_x2(*this, Statistic::iqm, data, context, solution, delay);
}

__m128d& Expression::aggregate_sum_x2(__m128d& result, const Data_set& data, const Context& context,
                                      const evo::Solution& solution, int delay) const {
    // The same as the mean with Statistic::sum.
    return result = statistic_x2(*this, Statistic::sum, data, context, solution, delay);
}

}  // namespace math
