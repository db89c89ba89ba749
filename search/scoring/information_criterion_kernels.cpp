#include "search/scoring/information_criterion_kernels.hpp"

#include "math/data/data_set.hpp"
#include "math/metrics/information_criteria.hpp"
#include "math/model/solution.hpp"
#include "search/scoring/metric_frames.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

// The scale of the data: for a target data variable = model, the interquartile range of that
// variable in the working data, or its standard deviation when the range is below 1e-9;
// otherwise 1.
double data_scale(const Settings& settings) noexcept {
    const math::Expression& target = settings.target;
    if (target.op.id != math::op::EQUATION_EQUAL || target.children.empty() ||
        target.children[0].op.id != math::op::VARIABLE)
        return 1.0;
    const int v = target.children[0].op.variable;
    const std::vector<math::Value_statistics>& statistics = settings.working_data.column_statistics;
    math::Value_statistics s{0, 0, 0, 0, 0, 0, 0};
    if (v >= 0 && static_cast<std::size_t>(v) < statistics.size()) s = statistics[static_cast<std::size_t>(v)];
    return s.iqr < 1e-9 ? s.std_dev : s.iqr;
}

// n counts every row of the scored data set, history rows included; on the predictor's path
// that is the training data, so the penalty does not change with the predictor's size.
math::Criterion_terms criterion_terms(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                      double fit_factor) {
    math::Criterion_terms t;
    t.scale = data_scale(settings);
    t.parameters = solution.node_count(settings) + 1.0;
    t.rows = static_cast<double>(data.total_rows());
    t.fit_factor = fit_factor;
    return t;
}

constexpr double squared_fit = 1.0;
constexpr double absolute_fit = 2.0;

}  // namespace

double metric_aicc_squared_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                      const math::Data_set& data, const Settings& settings, const Stop_request* stop) {
    return score_entries(solution, entries, data, settings, stop,
                         math::Aicc_squared_error_x4(criterion_terms(solution, data, settings, squared_fit)));
}

double metric_aicc_squared_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                        const Stop_request* stop) {
    return score_series(solution, data, settings, stop,
                        math::Aicc_squared_error_x2(criterion_terms(solution, data, settings, squared_fit)));
}

double metric_aicc_absolute_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                       const math::Data_set& data, const Settings& settings, const Stop_request* stop) {
    return score_entries(solution, entries, data, settings, stop,
                         math::Aicc_absolute_error_x4(criterion_terms(solution, data, settings, absolute_fit)));
}

double metric_aicc_absolute_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                         const Stop_request* stop) {
    return score_series(solution, data, settings, stop,
                        math::Aicc_absolute_error_x2(criterion_terms(solution, data, settings, absolute_fit)));
}

}  // namespace evo
