/*
 * Builds small settings, series, solutions and predictors for the scoring tests, and spells out
 * the lane-by-lane sums that the scoring kernels are compared against. make_settings turns
 * Series_specs into a data set through make_series, copies it to training and validation data and
 * sets the target y = f0(x...); solution_of and predictor_of give the solution and the row groups
 * to score. rows_reference mirrors the four-lane row path with float lanes and the packed log, and
 * series_reference mirrors the two-lane whole-series path with doubles. Both use kahan for
 * compensated sums and guard for the final NaN and sign rule. same_bits is the comparison, so the
 * references must keep the kernels' exact order of additions.
 */
#pragma once
// Settings, data and solutions for the scoring tests, and the per-entry and per-pair
// references that every metric kernel must reproduce bit for bit.

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/eval/lanes_x2.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/eval/predictor.hpp"
#include "math/model/expression.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "math/tree_builders.hpp"
#include "search/scoring/scoring_context.hpp"
#include "search/settings.hpp"

namespace scoring_test {

using math::Expression;
namespace op = math::op;
using namespace math::test_trees;

// Quiet NaN and +infinity shared by the references: guard maps bad errors to inf, and the
// reference for id 4 marks a NaN lane maximum with NaN.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Compares the object representations, so a NaN matches a NaN with the same bits and 0.0 does not
// match -0.0; every reference comparison goes through this.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Columns x0 .. x(arguments - 1) are the model's arguments and column `arguments` is y.
struct Series_spec {
    // Row count of the series; every column gets this many rows.
    int rows = 0;
    // value(row, column) fills each cell, with column `arguments` holding y.
    std::function<double(int row, int column)> value;
    std::function<double(int row)> weight;  // empty: no weight vector
};

// Fills the columns(row, column) matrix one column at a time from spec.value; the weights vector
// stays empty unless spec.weight is set, and the references read an empty vector as weight 1 on
// every row.
inline math::Data_series make_series(const Series_spec& spec, int columns) {
    math::Data_series s;
    s.columns.resize(static_cast<std::size_t>(spec.rows), static_cast<std::size_t>(columns));
    for (int j = 0; j < columns; ++j)
        for (int r = 0; r < spec.rows; ++r)
            s.columns(static_cast<std::size_t>(r), static_cast<std::size_t>(j)) = spec.value(r, j);
    if (spec.weight) {
        s.weights.resize(static_cast<std::size_t>(spec.rows));
        for (int r = 0; r < spec.rows; ++r) s.weights[static_cast<std::size_t>(r)] = spec.weight(r);
    }
    return s;
}

// Settings for target y = f0(x0, ..., x(arguments - 1)) (or a target given later), with the
// same series as training and validation data.
inline evo::Settings make_settings(int arguments, const std::vector<Series_spec>& series, int history = 0,
                                   int equations = 1) {
    evo::Settings s;
    // Variables 0 .. arguments - 1 are x0.., and index `arguments` is y; e.g. arguments 2
    // registers x0, x1 and y as 0, 1 and 2.
    for (int v = 0; v <= arguments; ++v) s.context.add_variable(v < arguments ? "x" + std::to_string(v) : "y", v);
    // Each equation context is a copy with variable_count set to the argument count, so the
    // equations see the x columns but not y.
    math::Context sub = s.context;
    sub.variable_count = arguments;
    s.context.equation_contexts.assign(static_cast<std::size_t>(equations), sub);
    s.context.equation_count = equations;
    s.context.history_rows = history;
    // history_rows goes on the main context and on every equation context; series_reference skips
    // that many leading rows in each series.
    for (auto& c : s.context.equation_contexts) c.history_rows = history;
    math::Data_set data;
    for (const Series_spec& spec : series) data.series.push_back(make_series(spec, arguments + 1));
    // Statistics are computed before the data set is copied, so both the training and the
    // validation copies carry them.
    data.update_statistics();
    s.training_data = data;
    s.validation_data = data;
    std::vector<Expression> args;
    for (int v = 0; v < arguments; ++v) args.push_back(x(v));
    // Default target: y equals equation 0 called with x0 .. x(arguments - 1) in order; tests may
    // replace it.
    s.target = node(op::EQUATION_EQUAL, {x(arguments), call(0, std::move(args))});
    return s;
}

inline evo::Solution solution_of(const std::vector<Expression>& trees) {
    evo::Solution s;
    // One equation per tree, in order, so tree i becomes equation i.
    for (const Expression& t : trees) s.equations.push_back(equation(t));
    return s;
}

// Four rows per entry, from the given rows of one series.
inline evo::Predictor predictor_of(const std::vector<int>& rows, int series = 0) {
    evo::Predictor p;
    // Takes the rows four at a time; a remainder of fewer than four is dropped, e.g. 10 rows give
    // two entries and leave the last two rows unused.
    for (std::size_t i = 0; i + 4 <= rows.size(); i += 4) {
        evo::Predictor_entry e;
        e.series = series;
        for (std::size_t j = 0; j < 4; ++j) e.rows[j] = rows[i + j];
        p.entries.push_back(e);
    }
    return p;
}

// The error under a metric on a predictor's rows of the training data, and on its whole series.
inline double rows_error_of(int metric, const evo::Solution& s, const evo::Settings& settings, const evo::Predictor& p,
                            int island = 0) {
    // The metric is set on a copy, so the caller's settings keep their metric; the context points
    // at the copy, which lives until error_on_rows returns.
    evo::Settings copy = settings;
    copy.metric = metric;
    return s.error_on_rows(evo::Scoring_context{&copy, &p, island});
}
inline double series_error_of(int metric, const evo::Solution& s, const evo::Settings& settings, int island = 0) {
    // The same copy rule for the whole-series path.
    evo::Settings copy = settings;
    copy.metric = metric;
    return s.error_on_series(copy, island);
}

// ---- references: the frames written out row by row from their description ----

inline void kahan(float& sum, float& c, float x) {
    // Compensated summation: c holds the low-order part lost by the previous addition and is taken
    // off the next term. The float overload serves the four float lanes, the double one the two
    // double lanes.
    const float y = x - c;
    const float next = sum + y;
    c = (next - sum) - y;
    sum = next;
}
inline void kahan(double& sum, double& c, double x) {
    const double y = x - c;
    const double next = sum + y;
    c = (next - sum) - y;
    sum = next;
}

// Four-lane natural logarithm: the packed operator 13 itself.
inline std::array<float, 4> packed_log(const std::array<float, 4>& v) {
    // Only the first argument carries the operand; the log goes through the same apply_op_x4 as
    // the scoring code, so its float results match lane for lane.
    const math::Lanes_x4 args[3] = {math::lanes_x4(v[0], v[1], v[2], v[3]), math::nan_x4(), math::nan_x4()};
    math::Lanes_x4 r;
    const int rows[4] = {0, 0, 0, 0};
    math::Expression::apply_op_x4(math::Op(op::LOG), r, math::Data_set(), 0, rows, math::Row_ref_x4(),
                                  math::Context(), args);
    return {r[0], r[1], r[2], r[3]};
}

// Final rule for every id: NaN becomes +inf, and so does a negative error except under id 8, whose
// signed mean may fall below zero; e.g. guard(1, -0.5) is inf while guard(8, -0.5) is -0.5.
inline double guard(int id, double e) {
    if (std::isnan(e)) return inf;
    if (id != 8 && e < 0.0) return inf;
    return e;
}

// Row-subset reference for ids 0, 1, 4, 5 and 8, one entry at a time through evaluate_x4.
inline double rows_reference(int id, const evo::Solution& solution, const std::vector<evo::Predictor_entry>& entries,
                             const evo::Settings& settings) {
    // Per-lane sums S of terms and W of weights, each with its Kahan carry; largest tracks each
    // lane's greatest weighted absolute difference, used only by id 4.
    const math::Data_set& data = settings.training_data;
    float S[4] = {0, 0, 0, 0}, cS[4] = {0, 0, 0, 0}, W[4] = {0, 0, 0, 0}, cW[4] = {0, 0, 0, 0};
    float largest[4] = {0, 0, 0, 0};
    bool nan_seen = false;
    for (const evo::Predictor_entry& e : entries) {
        // An entry naming a series outside the data ends the whole reference with +inf.
        if (e.series < 0 || static_cast<std::size_t>(e.series) >= data.series.size()) return inf;
        const math::Data_series& series = data.series[static_cast<std::size_t>(e.series)];
        math::Row_ref_x4 ref;
        ref.series = &series;
        std::copy(e.rows.begin(), e.rows.end(), ref.rows);
        math::Lanes_x4 a, b;
        // Both sides of the target are evaluated for the entry's four rows; a holds the left
        // side's lanes and b the right side's.
        settings.target.children[0].evaluate_x4(a, data, e.series, e.rows.data(), ref, settings.context, solution);
        settings.target.children[1].evaluate_x4(b, data, e.series, e.rows.data(), ref, settings.context, solution);
        float w[4], d[4], t[4];
        for (int j = 0; j < 4; ++j) {
            // Lane j takes its weight from e.rows[3 - j]; a row outside the series gives a NaN
            // weight, and an unweighted series gives 1.
            const int r = e.rows[static_cast<std::size_t>(3 - j)];
            w[j] = (r < 0 || r >= series.row_count()) ? std::numeric_limits<float>::quiet_NaN()
                   : series.weights.empty()           ? 1.0f
                                                      : static_cast<float>(series.weights[static_cast<std::size_t>(r)]);
            d[j] = a[j] - b[j];
            // A NaN difference becomes +inf in t, so terms built from t become inf, or NaN when
            // multiplied by a zero weight; d keeps the NaN for id 8 and for the maximum.
            t[j] = std::isnan(d[j]) ? std::numeric_limits<float>::infinity() : d[j];
            if (std::isnan(a[j]) || std::isnan(b[j])) nan_seen = true;
        }
        // Logs are taken for all four lanes at once, as the kernel does, whatever the id.
        const std::array<float, 4> logs = packed_log({1.0f + t[0] * t[0], 1.0f + t[1] * t[1], 1.0f + t[2] * t[2],
                                                      1.0f + t[3] * t[3]});
        for (int j = 0; j < 4; ++j) {
            float x;
            // Term per id: 1 is the weighted square, 5 the weighted log(1 + t^2), 8 the signed
            // weighted difference, and the rest the weighted absolute value; (w * t) * t keeps the
            // kernel's multiplication order.
            switch (id) {
            case 1: x = (w[j] * t[j]) * t[j]; break;
            case 5: x = logs[static_cast<std::size_t>(j)] * w[j]; break;
            case 8: x = d[j] * w[j]; break;
            default: x = std::fabs(t[j]) * w[j]; break;
            }
            kahan(S[j], cS[j], x);
            kahan(W[j], cW[j], w[j]);
            const float m = std::fabs(d[j]) * w[j];
            // When the comparison fails, as with a NaN m, m is taken.
            largest[j] = largest[j] > m ? largest[j] : m;
        }
    }
    double total = 0.0;
    // Lanes are combined from 3 down to 0, each as (S / W) * W and only when its weight sum is
    // nonzero; this order and the divide-multiply pair reproduce the kernel's rounding.
    for (int j = 3; j >= 0; --j)
        if (W[j] != 0.0f) total += static_cast<double>((S[j] / W[j]) * W[j]);
    // Weight sums pair lane 0 with 2 and 1 with 3 before adding; with no weight at all the divisor
    // is 1, so the mean is 0.
    double weights = static_cast<double>((W[0] + W[2]) + (W[1] + W[3]));
    if (weights == 0.0) weights = 1.0;
    const double mean = total / weights;
    // Only id 4 goes on: any NaN side value makes it +inf, else it is log(1 + mean) plus the
    // greatest lane maximum.
    if (id != 4) return guard(id, mean);
    if (nan_seen) return inf;
    // A NaN lane maximum makes the result NaN, and so +inf.
    double greatest = largest[0];
    for (int j = 1; j < 4; ++j) {
        if (std::isnan(largest[j])) greatest = NaN;
        else if (largest[j] > greatest) greatest = largest[j];
    }
    return guard(id, std::log(1.0 + mean) + greatest);
}

// Whole-series reference for ids 0, 1, 4, 5 and 8, one pair at a time through evaluate_x2.
inline double series_reference(int id, const evo::Solution& solution, const math::Data_set& data,
                               const evo::Settings& settings) {
    // Rows before history_rows are skipped in each series; a negative history counts as 0.
    const int H = std::max(settings.context.history_rows, 0);
    double S[2] = {0, 0}, cS[2] = {0, 0}, W[2] = {0, 0}, cW[2] = {0, 0}, largest[2] = {0, 0};
    bool nan_seen = false;
    for (std::size_t si = 0; si < data.series.size(); ++si) {
        const math::Data_series& series = data.series[si];
        const int R = series.row_count();
        // An empty weights vector means weight 1 on every row.
        auto weight = [&](int r) { return series.weights.empty() ? 1.0 : series.weights[static_cast<std::size_t>(r)]; };
        // Scores two rows at once; the rows array and Row_ref_x2 list r0 then r1, and w0 and w1 go
        // to lanes 0 and 1 as given.
        auto pair = [&](int r0, int r1, double w0, double w1) {
            const int rows[2] = {r0, r1};
            const math::Row_ref_x2 ref{&series, r0, r1};
            __m128d a, b;
            settings.target.children[0].evaluate_x2(a, data, static_cast<int>(si), rows, ref, settings.context, solution);
            settings.target.children[1].evaluate_x2(b, data, static_cast<int>(si), rows, ref, settings.context, solution);
            const double av[2] = {math::lane0(a), math::lane1(a)}, bv[2] = {math::lane0(b), math::lane1(b)};
            const double w[2] = {w0, w1};
            for (int j = 0; j < 2; ++j) {
                const double d = av[j] - bv[j];
                const double t = std::isnan(d) ? inf : d;
                double x;
                switch (id) {
                case 1: x = (w[j] * t) * t; break;
                case 5: x = std::log(1.0 + t * t) * w[j]; break;
                case 8: x = d * w[j]; break;
                default: x = std::fabs(t) * w[j]; break;
                }
                kahan(S[j], cS[j], x);
                kahan(W[j], cW[j], w[j]);
                if (std::isnan(av[j]) || std::isnan(bv[j])) nan_seen = true;
                const double m = std::fabs(d) * w[j];
                // Once a lane's maximum is NaN it stays NaN; a NaN m replaces a number.
                if (!std::isnan(largest[j]) && (std::isnan(m) || m > largest[j])) largest[j] = m;
            }
        };
        // Rows go in pairs from H: with H 3 and 10 rows the pairs are (4, 3), (6, 5), (8, 7), then
        // row 9 alone with a second lane of weight 0.
        int k = H;
        for (; k + 1 < R; k += 2) pair(k + 1, k, weight(k), weight(k + 1));
        if (k < R) pair(k, k, weight(k), 0.0);
    }
    // Lane 1 is added before lane 0, each as (S / W) * W only when its weights are nonzero.
    double total = W[1] != 0.0 ? (S[1] / W[1]) * W[1] : 0.0;
    if (W[0] != 0.0) total += (S[0] / W[0]) * W[0];
    double weights = W[0] + W[1];
    if (weights == 0.0) weights = 1.0;
    const double mean = total / weights;
    if (id != 4) return guard(id, mean);
    if (nan_seen) return inf;
    // Either NaN lane maximum makes the sum NaN, which guard turns into +inf.
    const double greatest = (std::isnan(largest[0]) || std::isnan(largest[1])) ? NaN : std::max(largest[0], largest[1]);
    return guard(id, std::log(1.0 + mean) + greatest);
}

}  // namespace scoring_test
