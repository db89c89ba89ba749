// Refit of the additive coefficients of the equation the target calls: one coefficient per term
// of its body, fitted by regularised least squares on the rows of the island's predictor.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/stats.hpp>
#include <boost/accumulators/statistics/variance.hpp>

#include "math/data/data_set.hpp"
#include "math/eval/row_ref.hpp"
#include "math/linear/least_squares.hpp"
#include "math/model/node_builders.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/simplify/passes.hpp"
#include "search/scoring/scoring_context.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

namespace acc = boost::accumulators;

// Entries whose rows are evaluated between two looks at the stop request: each row walks the
// trees of the right-hand side and of every term.
constexpr std::size_t stop_check_entries = 256;

// A coefficient times a term needs constants, sums and products; an empty list allows all.
bool allows_refit(const std::vector<math::op::OP_ID>& allowed) {
    if (allowed.empty()) return true;
    auto has = [&](math::op::OP_ID id) { return std::find(allowed.begin(), allowed.end(), id) != allowed.end(); };
    return has(math::op::CONSTANT) && has(math::op::ADD) && has(math::op::MULTIPLY);
}

// The metrics that compare threshold crossings and excursions: a least-squares fit says nothing
// about them.
bool metric_refuses_refit(int metric) { return metric >= 10 && metric <= 13; }

// Population standard deviation by the running mean and variance, 1.0 below 1e-9 (NaN stays).
template <class Values>
double scale_of(const Values& values) {
    acc::accumulator_set<double, acc::stats<acc::tag::variance>> a;
    for (Eigen::Index k = 0; k < values.size(); ++k) a(values[k]);
    const double s = std::sqrt(acc::variance(a));
    return s < 1e-9 ? 1.0 : s;
}

}  // namespace

bool Solution::fit_linear_coefficients(math::Rand48& g, const Scoring_context& context) {
    const Settings& settings = *context.settings;
    if (!allows_refit(settings.context.allowed_ops)) return false;
    if (metric_refuses_refit(settings.metric)) return false;
    math::Expression rhs, call;
    if (!settings.target.isolate_equation_call(rhs, call) || call.op.id != math::op::CALL) return false;
    // The target may name an equation this solution or the settings lack, and the callee may
    // be too large to decode: nothing to fit then.
    const int e = call.op.index;
    const auto& contexts = settings.context.equation_contexts;
    if (e < 0 || e >= equation_count() || static_cast<std::size_t>(e) >= contexts.size()) return false;
    const math::Bytecode& callee = equations[static_cast<std::size_t>(e)].code;
    if (!math::validate_code(callee).empty()) return false;
    // Without rows the system has no solution worth installing.
    if (context.predictor == nullptr || context.predictor->empty()) return false;

    // The call's arguments are dropped: the terms read the data columns directly.
    math::Expression body = math::Expression::from_bytecode(callee);
    body.flatten_sums_and_products();
    std::vector<math::Expression> terms;
    body.collect_additive_terms(terms);
    if (terms.empty()) return false;

    const math::Data_set& data = settings.training_data;
    const auto& entries = context.predictor->entries;
    const Eigen::Index rows = 4 * static_cast<Eigen::Index>(entries.size());
    const Eigen::Index m = static_cast<Eigen::Index>(terms.size());
    Eigen::VectorXd y(rows);
    Eigen::MatrixXd x(rows, m);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i % stop_check_entries == 0) abandon_if_stopped(context.stop);
        const int d = entries[i].series;
        if (d < 0 || static_cast<std::size_t>(d) >= data.series.size()) return false;
        const math::Data_series& series = data.series[static_cast<std::size_t>(d)];
        for (int k = 0; k < 4; ++k) {
            const int r = entries[i].rows[static_cast<std::size_t>(k)];
            const math::Row_ref ref{&series, r};
            const Eigen::Index row = 4 * static_cast<Eigen::Index>(i) + k;
            // One value that is not finite would spoil every coefficient: refuse at once.
            y[row] = rhs.evaluate_scalar(data, d, r, ref, settings.context, *this);
            if (!std::isfinite(y[row])) return false;
            for (Eigen::Index j = 0; j < m; ++j) {
                x(row, j) = terms[static_cast<std::size_t>(j)].evaluate_scalar(data, d, r, ref, settings.context, *this);
                if (!std::isfinite(x(row, j))) return false;
            }
        }
    }

    // Scaled but not centred: the body's own constant term plays the intercept.
    const double sy = scale_of(y);
    y /= sy;
    std::vector<double> sx(static_cast<std::size_t>(m));
    for (Eigen::Index j = 0; j < m; ++j) {
        sx[static_cast<std::size_t>(j)] = scale_of(x.col(j));
        x.col(j) /= sx[static_cast<std::size_t>(j)];
    }

    const Eigen::VectorXd b =
        math::least_squares_solve(x, y, math::Information_criterion::corrected_aic, nullptr, context.stop);
    if (b.size() != m) return false;
    std::vector<math::Expression> products;
    products.reserve(terms.size());
    for (Eigen::Index j = 0; j < m; ++j) {
        const double coefficient = b[j] * sy / sx[static_cast<std::size_t>(j)];
        if (!std::isfinite(coefficient)) return false;
        products.push_back(coefficient * std::move(terms[static_cast<std::size_t>(j)]));
    }
    math::Expression fitted =
        m == 1 ? std::move(products.front()) : math::Expression(math::Op(math::op::ADD), std::move(products));

    const int n = settings.solution_ops;
    const math::Context& sub = contexts[static_cast<std::size_t>(e)];
    math::Bytecode code;
    code.encode(fitted);
    if (!code.fit_length(n, g, sub)) {
        math::expression_simplify(fitted, data, settings.context, math::Expansion::off, context.stop);
        code = math::Bytecode();
        code.encode(fitted);
        if (!code.fit_length(n, g, sub)) return false;
    }
    // The products and the sum add levels: a callee near the decoding bounds may pass them.
    if (!code.decodable(code.size() - 1)) return false;
    equations[static_cast<std::size_t>(e)].set_code(std::move(code));
    return true;
}

}  // namespace evo
