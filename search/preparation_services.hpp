#pragma once
// The expression and data services that settings preparation relies on, gathered behind one
// narrow interface.

#include <string>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/data/missing_values.hpp"
#include "math/model/expression.hpp"

namespace evo::services {

// The tree of the whole text, or the NaN constant when the text is not read completely.
math::Expression read_expression(const std::string& text, const math::Context& context);
// The value of a tree at one row of one series; NaN where undefined.
double value_at(const math::Expression& e, const math::Data_set& data, int series, int row,
                const math::Context& context);
// The infix text of a tree with constants as "%.10g".
std::string expression_text(const math::Expression& e, const math::Context& context);
// Fills the missing values of one column by the given method.
void fill_missing(const math::Context& context, math::Data_set& data, int column, math::Fill_method method);
// Replaces a column, series by series, by a cubic smoothing spline of it against x with weights
// w (weight 1 where w cannot depend on the row), each fitted to the whole data as they stand.
void smooth_column(math::Data_set& data, int column, double amount, const math::Expression& x,
                   const math::Expression& w, const math::Context& context);

}  // namespace evo::services
