/*
 * Applies the per-variable fill and smoothing options to the working data, where variable i's
 * column is column i.
 */
#include "search/variable_treatment.hpp"

#include "math/missing_values.hpp"
#include "math/spline.hpp"
#include "search/settings.hpp"

namespace evo {

void fill_missing_variables(Settings& settings) {
    for (std::size_t i = 0; i < settings.variable_options.size(); ++i) {
        const Variable_options& o = settings.variable_options[i];
        const int column = static_cast<int>(i);
        // Variables with neither a fill option nor a use in the target keep their missing values.
        if (o.missing)
            math::fill_missing_values(settings.context, settings.working_data, column, o.missing_method);
        else if (settings.target.uses_variable(column))
            math::fill_missing_values(settings.context, settings.working_data, column, math::FILL_IQ_MEAN);
    }
}

void smooth_variables(Settings& settings) {
    for (std::size_t i = 0; i < settings.variable_options.size(); ++i) {
        const Variable_options& o = settings.variable_options[i];
        if (!o.smooth) continue;
        // Both expressions are rebuilt from their texts in the main context on every call.
        const math::Expression x = math::Expression::from_text(o.smooth_x, settings.context);
        const math::Expression weight = math::Expression::from_text(o.smooth_weight, settings.context);
        math::smooth_variable(settings.working_data, static_cast<int>(i), x, weight, settings.context, o.smooth_amount);
    }
}

}  // namespace evo
