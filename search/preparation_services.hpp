#pragma once
// The expression and data services that settings preparation relies on, gathered behind one
// narrow interface.

#include <string>

#include "math/context.hpp"
#include "math/data_set.hpp"
#include "math/expression.hpp"

namespace evo::services {

// The tree of the whole text, or the NaN constant when the text is not read completely.
math::Expression read_expression(const std::string& text, const math::Context& context);
// The value of a tree at one row of one series; NaN where undefined.
double value_at(const math::Expression& e, const math::Data_set& data, int series, int row,
                const math::Context& context);
// The infix text of a tree with constants as "%.10g".
std::string expression_text(const math::Expression& e, const math::Context& context);
// Fills the missing values of one column by the given method.
void fill_missing(const math::Context& context, math::Data_set& data, int column, int method);
// Fits a smoothing spline set of y against x (weights w) over the whole data set and returns
// its values at the given abscissae.
std::vector<double> smoothed_values(const math::Data_set& data, double amount, const math::Expression& x,
                                    const math::Expression& y, const math::Expression& w,
                                    const math::Context& context, const std::vector<double>& abscissae);

}  // namespace evo::services
