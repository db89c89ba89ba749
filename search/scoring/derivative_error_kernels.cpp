#include "search/scoring/derivative_error_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>

#include "math/data/data_set.hpp"
#include "math/metrics/derivative_error.hpp"
#include "math/metrics/weighted_median.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::size_t too_large = std::numeric_limits<std::size_t>::max();

std::size_t saturating_add(std::size_t a, std::size_t b) noexcept { return too_large - a < b ? too_large : a + b; }

// The node count of the tree once inline_calls has written out its calls (children first,
// each call of an equation of the solution replaced by the equation's tree with the call's
// arguments put in for its variables), saturated; so that a call nested in a call cannot
// build a tree beyond every bound.
std::size_t written_out_size(const math::Expression& e, const Solution& solution, const math::Context& context) {
    std::vector<std::size_t> argument(e.children.size());
    std::size_t size = 1;
    for (std::size_t k = 0; k < e.children.size(); ++k) {
        argument[k] = written_out_size(e.children[k], solution, context);
        size = saturating_add(size, argument[k]);
    }
    const int index = e.op.id == math::op::CALL ? e.op.index : -1;
    if (index < 0 || index >= solution.equation_count() || context.equation_count <= 0) return size;
    const math::Bytecode& code = solution.equations[static_cast<std::size_t>(index)].code;
    if (code.empty()) return size;
    std::vector<std::size_t> sizes(code.ops.size());
    for (std::size_t j = 0; j < code.ops.size(); ++j) {
        const math::Op& o = code.ops[j].op;
        std::size_t s = 1;
        if (o.id == math::op::VARIABLE && o.variable >= 0 && static_cast<std::size_t>(o.variable) < argument.size())
            s = argument[static_cast<std::size_t>(o.variable)];
        for (int k = 0; k < math::op::arity(o.id); ++k) {
            const std::int32_t a = code.ops[j].args[static_cast<std::size_t>(k)];
            if (a < 0 || static_cast<std::size_t>(a) >= j) return too_large;
            s = saturating_add(s, sizes[static_cast<std::size_t>(a)]);
        }
        sizes[j] = s;
    }
    return sizes.back();
}

double weight_at(const math::Data_series& s, int row) noexcept {
    if (s.weights.empty()) return 1.0;
    return static_cast<std::size_t>(row) < s.weights.size() ? s.weights[static_cast<std::size_t>(row)]
                                                           : std::numeric_limits<double>::quiet_NaN();
}

// From the statistics of variable v of the data; 0 for a variable without statistics.
double standard_deviation(const math::Data_set& data, int v) noexcept {
    if (v < 0 || static_cast<std::size_t>(v) >= data.column_statistics.size()) return 0.0;
    return data.column_statistics[static_cast<std::size_t>(v)].std_dev;
}

// The rows the metric scores, in order: on a predictor's entries rows r3, r2, r1, r0 of each,
// moved inside the series so that every scored row has a row before and after it; on whole
// series rows H + 1 .. R - 2 of each.
class Scored_rows {
public:
    Scored_rows(const math::Data_set& data, const std::vector<Predictor_entry>* entries, int history,
                const Stop_request* stop)
        : data_(data), entries_(entries), history_(std::max(history, 0)), stop_(stop) {}

    // Visits every scored row; looks at the stop request every stop_check_rows rows, as each
    // row costs a walk of the residual's tree.
    template <class Visit>
    void each(Visit visit) const {
        std::size_t visited = 0;
        if (entries_) {
            for (const Predictor_entry& e : *entries_) {
                if (visited++ % (stop_check_rows / 4) == 0) abandon_if_stopped(stop_);
                const int rows = data_.series[static_cast<std::size_t>(e.series)].row_count();
                for (int k = 3; k >= 0; --k) {
                    int j = e.rows[static_cast<std::size_t>(k)];
                    if (j <= 0) j += 1;
                    if (j >= rows - 1) j = rows - 2;
                    if (j > 0) visit(e.series, j);
                }
            }
            return;
        }
        for (std::size_t s = 0; s < data_.series.size(); ++s) {
            const int rows = data_.series[s].row_count();
            for (int j = history_ + 1; j < rows - 1; ++j) {
                if (visited++ % stop_check_rows == 0) abandon_if_stopped(stop_);
                visit(static_cast<int>(s), j);
            }
        }
    }

    // What the residual median adds to the evaluation counter: the whole-series rows.
    std::int64_t median_count() const noexcept {
        if (entries_) return 0;
        std::int64_t n = 0;
        for (const math::Data_series& s : data_.series) n += std::max(s.row_count() - history_, 0);
        return n;
    }
    // What each pair of variables adds: one per predictor row, or two per whole-series row.
    std::int64_t pair_count() const noexcept {
        return entries_ ? 4 * static_cast<std::int64_t>(entries_->size()) : 2 * median_count();
    }

private:
    static constexpr std::size_t stop_check_rows = 256;

    const math::Data_set& data_;
    const std::vector<Predictor_entry>* entries_;
    int history_;
    const Stop_request* stop_;
};

void collect_variables(const math::Expression& e, std::set<int>& found) {
    if (e.op.id == math::op::VARIABLE) found.insert(e.op.variable);
    for (const math::Expression& c : e.children) collect_variables(c, found);
}

// The smallest mean mismatch over the pairs of continuous variables that E uses, plus the
// penalty ln(m^2 + 1) / 64 of the weighted median m of the residual itself.
double derivative_error(const math::Expression& residual, const math::Data_set& data, const Settings& settings,
                        const Scored_rows& rows) {
    settings.evaluations += rows.median_count();
    math::Weighted_median median;
    rows.each([&](int s, int j) {
        const math::Data_series& series = data.series[static_cast<std::size_t>(s)];
        const math::Row_ref ref{&series, j};
        median.add(residual.evaluate_at(data, s, j, ref, settings.context), weight_at(series, j));
    });
    const double m = median.value();
    const double residual_penalty = std::log(m * m + 1.0) * 0.015625;

    // The variables E uses below the variable count that vary continuously, in ascending order.
    std::set<int> used;
    collect_variables(residual, used);
    std::vector<int> continuous;
    for (int v : used)
        if (v >= 0 && v < settings.context.variable_count && math::is_continuous_variable(data, v))
            continuous.push_back(v);

    double result = inf;
    for (std::size_t a = 0; a < continuous.size(); ++a) {
        for (std::size_t b = a + 1; b < continuous.size(); ++b) {
            settings.evaluations += rows.pair_count();
            Derivative_pair_sums sums;
            rows.each([&](int s, int j) {
                accumulate_derivative_pair_term(sums, data, settings, s, j, residual, continuous[a], continuous[b]);
            });
            double mean = sums.terms.sum / sums.weights.sum + residual_penalty;
            if (std::isnan(mean)) mean = inf;
            result = std::min(result, mean);
        }
    }
    return math::guard_nan(result);
}

}  // namespace

bool residual_expression(const Solution& solution, const Settings& settings, math::Expression& residual) {
    if (written_out_size(settings.target, solution, settings.context) > math::max_decoded_nodes) return false;
    residual = settings.target;
    residual.inline_calls(solution, settings.context);
    if (residual.op.id == math::op::EQUATION_EQUAL) residual.op.id = math::op::SUBTRACT;
    return true;
}

void accumulate_derivative_pair_term(Derivative_pair_sums& sums, const math::Data_set& data, const Settings& settings,
                                     int series, int row, const math::Expression& residual, int u, int i) {
    const math::Data_series& s = data.series[static_cast<std::size_t>(series)];
    const math::Row_ref ref{&s, row};
    math::Derivative_row r;
    for (int k = 0; k < 3; ++k) {
        r.u[k] = s.value(row - 1 + k, u);
        r.i[k] = s.value(row - 1 + k, i);
    }
    r.p_u = residual.partial_derivative(data, series, row, ref, settings.context, u);
    r.p_i = residual.partial_derivative(data, series, row, ref, settings.context, i);
    r.s_u = standard_deviation(data, u);
    r.s_i = standard_deviation(data, i);
    r.weight = weight_at(s, row);
    sums.terms.add(math::derivative_pair_term(r));
    sums.weights.add(r.weight);
}

double derivative_error_on_series(const math::Expression& residual, const math::Data_set& data,
                                  const Settings& settings, const Stop_request* stop) {
    return derivative_error(residual, data, settings, Scored_rows(data, nullptr, settings.context.history_rows, stop));
}

double metric_derivative_error_rows(const Solution& solution, const std::vector<Predictor_entry>& entries,
                                    const math::Data_set& data, const Settings& settings, const Stop_request* stop) {
    for (const Predictor_entry& e : entries)
        if (e.series < 0 || static_cast<std::size_t>(e.series) >= data.series.size()) return inf;
    try {
        math::Expression residual;
        if (!residual_expression(solution, settings, residual)) return inf;
        return derivative_error(residual, data, settings,
                                Scored_rows(data, &entries, settings.context.history_rows, stop));
    } catch (const std::logic_error&) {
        return inf;  // a call refused by the evaluators
    }
}

double metric_derivative_error_series(const Solution& solution, const math::Data_set& data, const Settings& settings,
                                      const Stop_request* stop) {
    try {
        math::Expression residual;
        if (!residual_expression(solution, settings, residual)) return inf;
        return derivative_error_on_series(residual, data, settings, stop);
    } catch (const std::logic_error&) {
        return inf;
    }
}

}  // namespace evo
