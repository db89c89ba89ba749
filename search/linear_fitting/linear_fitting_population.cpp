// The linear-fitting worker's record, its thread body and a run up to its strategies: the target
// split into its two sides, the design over the training rows, the cleaning and sampling of the
// rows and the standardisation of the right-hand side.

#include "search/linear_fitting/linear_fitting_population.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/eval/row_ref.hpp"
#include "math/model/clock_seed.hpp"
#include "search/evaluation_count.hpp"
#include "search/linear_fitting/strategy_runner.hpp"
#include "search/settings.hpp"
#include "search/thread_priority.hpp"

namespace evo {

namespace {

// Rows built or cleaned between two looks at the stop flag, so that a stop never waits for a
// whole design: each cell of a built row walks an argument's tree.
constexpr Eigen::Index stop_check_rows = 256;

// Writes a line when there is a sink; a failing sink must not end the worker.
void say(const Log_sink& log, const std::string& line) noexcept {
    try {
        if (log) log(line);
    } catch (...) {
    }
}

}  // namespace

const char* describe(Fit_outcome outcome) noexcept {
    switch (outcome) {
    case Fit_outcome::fitted: return "models fitted";
    case Fit_outcome::no_settings: return "no settings";
    case Fit_outcome::refused_share: return "the offset is not within 0 .. stride - 1";
    case Fit_outcome::no_target: return "the target has no call to fit";
    case Fit_outcome::no_arguments: return "the target's call has no arguments";
    case Fit_outcome::design_too_large: return "the design matrix would exceed 256 MiB";
    case Fit_outcome::no_finite_rows: return "no row has only finite values";
    case Fit_outcome::stopped: return "stopped";
    case Fit_outcome::no_equation: return "the target calls an equation the search does not hold";
    }
    return "unknown outcome";
}

Linear_fitting_population::Linear_fitting_population(const Linear_fitting_population& source)
    : results(source.results),
      front(source.front),
      generator(source.generator),
      stop(source.stop.load()),
      running(source.running.load()),
      design(source.design),
      rhs(source.rhs),
      rhs_mean(source.rhs_mean),
      rhs_deviation(source.rhs_deviation),
      equation(source.equation),
      settings(source.settings),
      skip(source.skip),
      offset(source.offset),
      stride(source.stride),
      candidates(source.candidates),
      start_time(source.start_time),
      time_limit(source.time_limit) {}

Linear_fitting_population& Linear_fitting_population::operator=(const Linear_fitting_population& source) {
    if (this == &source) return *this;
    {
        // The old records go with the copy; this queue keeps its own mutex and condition.
        Exchange_queue<Item> copy(source.results);
        results.swap(copy);
    }
    front = source.front;
    generator = source.generator;
    stop.store(source.stop.load());
    running.store(source.running.load());
    design = source.design;
    rhs = source.rhs;
    rhs_mean = source.rhs_mean;
    rhs_deviation = source.rhs_deviation;
    equation = source.equation;
    settings = source.settings;
    skip = source.skip;
    offset = source.offset;
    stride = source.stride;
    candidates = source.candidates;
    start_time = source.start_time;
    time_limit = source.time_limit;
    return *this;
}

void Linear_fitting_population::thread_body(Settings_ptr new_settings, int new_offset, int new_stride,
                                            int seconds, const Log_sink& log) noexcept {
    running.store(true);
    const Evaluation_count::Line_scope counting(Evaluation_count::linear_fitting_line);
    try {
        lower_own_thread_priority();
        const Fit_outcome outcome = run(std::move(new_settings), new_offset, new_stride, seconds);
        if (outcome == Fit_outcome::design_too_large || outcome == Fit_outcome::refused_share ||
            outcome == Fit_outcome::no_equation)
            say(log, std::string("Linear fitting skipped: ") + describe(outcome));
    } catch (const Work_abandoned&) {
        // The stop flag was seen while a model was scored: the run ends as stopped.
    } catch (const std::exception& e) {
        say(log, std::string("Linear fitting failed: ") + e.what());
    } catch (...) {
        say(log, "Linear fitting failed: unknown exception");
    }
    running.store(false);
}

Fit_outcome Linear_fitting_population::run(Settings_ptr new_settings, int new_offset, int new_stride,
                                           int seconds) {
    start_time = fit_clock_now();
    time_limit = std::int64_t{seconds} * 1000000;
    offset = new_offset;
    stride = new_stride;
    settings = std::move(new_settings);
    if (!settings) return Fit_outcome::no_settings;
    // A stride of 0 or a negative offset would make the candidate numbering divide by zero.
    if (offset < 0 || offset >= stride) return Fit_outcome::refused_share;

    math::Expression data_side;
    math::Expression call_side;
    if (!prepare_target(data_side, call_side)) return Fit_outcome::no_target;
    if (call_side.children.empty()) return Fit_outcome::no_arguments;
    equation = call_side.op.index;
    // The index comes from the client's target; one the solutions lack would be read past them.
    if (!equation_in_range()) return Fit_outcome::no_equation;

    const Fit_outcome built = build_design(call_side, data_side);
    if (built != Fit_outcome::fitted) return built;
    // The rows past the usable ones are dropped once, after the sample when there is one.
    const Eigen::Index usable = drop_non_finite_rows();
    if (usable == 0) {
        keep_rows(0);
        return Fit_outcome::no_finite_rows;
    }
    if (usable > all_rows_limit) keep_random_sample(usable);
    else keep_rows(usable);

    const Sample_statistics statistics = rhs_statistics();
    rhs_mean = statistics.mean;
    rhs_deviation = statistics.deviation;
    run_strategies(*this);
    return Fit_outcome::fitted;
}

bool Linear_fitting_population::prepare_target(math::Expression& data_side, math::Expression& call_side) {
    if (!settings || !settings->target.isolate_equation_call(data_side, call_side)) return false;
    if (!stop.load()) {
        // Calls that stay on the data side after isolation count as the constant 1.
        for (math::Expression* call = data_side.find_equation_call(); call && !time_limit_passed();) {
            *call = math::Expression(math::Op::constant(1.0));
            call = data_side.find_equation_call();
            if (stop.load()) break;
        }
    }
    if (data_side.op.id == math::op::CALL) return false;
    for (const math::Expression& child : data_side.children)
        if (child.calls_equation()) return false;
    return call_side.op.id == math::op::CALL;
}

Fit_outcome Linear_fitting_population::build_design(const math::Expression& call_side,
                                                    const math::Expression& data_side) {
    const math::Data_set& data = settings->training_data;
    const math::Context& context = settings->context;
    std::int64_t n = 0;
    for (const math::Data_series& series : data.series) n += series.row_count();
    const auto m = static_cast<std::int64_t>(call_side.children.size());
    if (n > max_design_bytes / (static_cast<std::int64_t>(sizeof(double)) * m)) return Fit_outcome::design_too_large;

    design.resize(n, m);
    rhs.resize(n);
    // An argument that holds a call cannot be evaluated from the data: its column is zero.
    std::vector<char> zero_column(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i)
        zero_column[static_cast<std::size_t>(i)] = call_side.children[static_cast<std::size_t>(i)].calls_equation();

    // Filled a block of rows at a time, column by column, so that each column is written in order.
    Eigen::Index g = 0;
    for (std::size_t s = 0; s < data.series.size(); ++s) {
        const math::Data_series& series = data.series[s];
        const int series_index = static_cast<int>(s);
        auto cell = [&](const math::Expression& e, int r) {
            // A bare variable is its cell, as the evaluator would read it, without the walk.
            if (e.op.id == math::op::VARIABLE && e.children.empty()) return series.value(r, e.op.variable);
            return e.evaluate_at(data, series_index, r, math::Row_ref{&series, r}, context);
        };
        for (int first = 0; first < series.row_count(); first += static_cast<int>(stop_check_rows)) {
            const int end = static_cast<int>(std::min<Eigen::Index>(series.row_count(), first + stop_check_rows));
            for (std::int64_t i = 0; i < m; ++i) {
                if (stop.load(std::memory_order_relaxed)) return Fit_outcome::stopped;
                const auto k = static_cast<std::size_t>(i);
                const math::Expression& argument = call_side.children[k];
                for (int r = first; r < end; ++r) design(g + (r - first), i) = zero_column[k] ? 0.0 : cell(argument, r);
            }
            for (int r = first; r < end; ++r) rhs(g + (r - first)) = cell(data_side, r);
            g += end - first;
        }
    }
    return Fit_outcome::fitted;
}

Eigen::Index Linear_fitting_population::drop_non_finite_rows() {
    Eigen::Index n = rhs.size();
    for (Eigen::Index g = n - 1; g >= 0; --g) {
        if (g % stop_check_rows == 0) abandon_if_stopped(&stop);
        if (std::isfinite(rhs(g)) && design.row(g).allFinite()) continue;
        // The last row was tested already (it lies above g), so one backward pass suffices.
        const Eigen::Index last = n - 1;
        if (g != last) {
            design.row(g) = design.row(last);
            rhs(g) = rhs(last);
        }
        n = last;
    }
    return n;
}

void Linear_fitting_population::keep_rows(Eigen::Index n) {
    if (n == rhs.size()) return;
    design.conservativeResize(n, design.cols());
    rhs.conservativeResize(n);
}

void Linear_fitting_population::keep_random_sample(Eigen::Index n) {
    // Seeded from the clock, so every run fits on a different sample.
    math::Rand48 sampler;
    math::seed_from_clock(sampler);
    for (Eigen::Index k = 0; k < sample_row_count; ++k) {
        const auto j = static_cast<Eigen::Index>(sampler.next() % static_cast<std::uint64_t>(n));
        if (j == k) continue;
        design.row(k).swap(design.row(j));
        std::swap(rhs(k), rhs(j));
    }
    keep_rows(sample_row_count);
}

Sample_statistics Linear_fitting_population::rhs_statistics() {
    const Sample_statistics statistics = sample_statistics(rhs);
    for (Eigen::Index g = 0; g < rhs.size(); ++g) rhs(g) = (rhs(g) + (-statistics.mean)) / statistics.deviation;
    return statistics;
}

Sample_statistics Linear_fitting_population::sample_statistics(const Eigen::Ref<const Eigen::VectorXd>& values) noexcept {
    const Eigen::Index n = values.size();
    const Eigen::Index step = n / 200 == 0 ? 1 : n / 200;
    double count = 0.0;
    double sum = 0.0;
    double variance = 0.0;
    for (Eigen::Index i = 0; i < n; i += step) {
        const double x = values(i);
        count += 1.0;
        sum += x;
        if (count > 1.0) {
            const double mean = sum / count;
            variance = variance * (count - 1.0) / count + (x - mean) * (x - mean) / (count - 1.0);
        }
    }
    const double deviation = std::sqrt(variance);
    if (deviation < 1e-10) return Sample_statistics{0.0, 1.0};
    return Sample_statistics{sum / count, deviation};
}

bool Linear_fitting_population::time_limit_passed() const noexcept {
    return fit_time_limit_passed(start_time, fit_clock_now(), time_limit);
}

}  // namespace evo
