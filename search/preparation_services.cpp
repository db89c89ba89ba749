// The expression and data services behind settings preparation.

#include "search/preparation_services.hpp"

#include <cmath>
#include <limits>

#include "math/data/missing_values.hpp"
#include "math/eval/row_ref.hpp"
#include "math/data/spline.hpp"

namespace evo::services {

namespace {
// Returned by value_at for a series index outside the set, so callers test the result with isnan
// or comparisons that fail on NaN.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

}  // namespace

math::Expression read_expression(const std::string& text, const math::Context& context) {
    return math::Expression::from_text(text, context);
}

double value_at(const math::Expression& e, const math::Data_set& data, int series, int row,
                const math::Context& context) {
    // A negative index is refused along with one past the end, and no series is read in either
    // case.
    if (series < 0 || static_cast<std::size_t>(series) >= data.series.size()) return nan_value;
    const math::Row_ref at{&data.series[static_cast<std::size_t>(series)], row};
    return e.evaluate_at(data, series, row, at, context);
}

std::string expression_text(const math::Expression& e, const math::Context& context) {
    // "%.10g" prints each constant with up to ten significant digits, so very long constants come
    // back rounded.
    return e.to_text(context, "%.10g");
}

void fill_missing(const math::Context& context, math::Data_set& data, int column, math::Fill_method method) {
    // The methods read the column in every series; a set whose series disagree is left alone.
    for (const auto& series : data.series)
        if (column < 0 || column >= series.column_count()) return;
    // Also reached when the set holds no series at all, since the check loop then never returns.
    math::fill_missing_values(context, data, column, method);
}

void smooth_column(math::Data_set& data, int column, double amount, const math::Expression& x,
                   const math::Expression& w, const math::Context& context) {
    // The library call takes the amount last, after the two expressions.
    math::smooth_variable(data, column, x, w, context, amount);
}

}  // namespace evo::services
