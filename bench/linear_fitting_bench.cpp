// The linear-fitting worker: preparing a run's rows (target sides, design, cleaning, sampling,
// statistics) on 100,000 training rows of 5 arguments, how long a stop takes to end the worker's
// thread while it fits, and how many candidate models it fits and publishes per second and within
// a search's 30-second limit on 10,000 training and validation rows.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "math/linear/least_squares.hpp"
#include "search/core_count.hpp"
#include "search/linear_fitting/linear_fitting_population.hpp"
#include "search/linear_fitting/strategy_runner.hpp"
#include "search/session/search_session.hpp"
#include "search/settings.hpp"
#include "search/thread_priority.hpp"

namespace {

// Target y = f0(x0 .. x4 or sums of them) over rows of seeded random data, with y a sum of
// linear and square terms; 1 % of the training y is NaN.
boost::shared_ptr<evo::Settings> make_settings(int rows, bool composite_arguments) {
    constexpr int arguments = 5;
    auto s = boost::make_shared<evo::Settings>();
    for (int v = 0; v <= arguments; ++v) s->context.add_variable(v < arguments ? "x" + std::to_string(v) : "y", v);
    math::Context sub = s->context;
    sub.variable_count = arguments;
    s->context.equation_contexts.assign(1, sub);
    s->context.equation_count = 1;
    s->function_options.resize(1);
    std::mt19937_64 gen(2024);
    std::normal_distribution<double> normal;
    // The validation rows are drawn after the training rows from the same stream.
    for (math::Data_set* data : {&s->training_data, &s->validation_data}) {
        math::Data_series series;
        series.columns.resize(static_cast<std::size_t>(rows), arguments + 1);
        for (int r = 0; r < rows; ++r) {
            double y = 0.5;
            for (int c = 0; c < arguments; ++c) {
                const double v = normal(gen);
                series.columns(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) = v;
                y += (c + 1) * v + 0.1 * v * v;
            }
            const bool dropped = data == &s->training_data && r % 100 == 7;
            series.columns(static_cast<std::size_t>(r), arguments) = dropped ? std::nan("") : y;
        }
        data->series.push_back(std::move(series));
        data->update_statistics();
    }
    std::vector<math::Expression> args;
    for (int v = 0; v < arguments; ++v) {
        math::Expression a(math::Op::var(v));
        if (composite_arguments) a.add(math::Expression(math::Op::var((v + 1) % arguments))).multiply_by(math::Expression(math::Op::constant(0.5)));
        args.push_back(std::move(a));
    }
    math::Op call(math::op::CALL);
    call.index = 0;
    s->target = math::Expression(math::Op(math::op::EQUATION_EQUAL),
                                 {math::Expression(math::Op::var(arguments)), math::Expression(call, std::move(args))});
    return s;
}

void BM_prepare_rows(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const auto settings = make_settings(rows, state.range(1) != 0);
    for (auto _ : state) {
        evo::Linear_fitting_population worker;
        const evo::Fit_outcome outcome = worker.run(settings, 0, 1, 3600);
        if (outcome != evo::Fit_outcome::fitted) state.SkipWithError(evo::describe(outcome));
        benchmark::DoNotOptimize(worker.rhs.data());
    }
    state.counters["rows_per_s"] = benchmark::Counter(double(rows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_prepare_rows)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

// Strategies stood in by back-to-back solves with a look at the stop flag before each, as every
// candidate of the real strategies looks before its solve.
std::atomic<bool> fitting{false};
void solve_until_stopped(evo::Linear_fitting_population& worker) {
    fitting = true;
    while (!worker.stop.load() && !worker.time_limit_passed()) {
        Eigen::VectorXd beta = math::least_squares_solve(worker.design, worker.rhs, math::Information_criterion::corrected_aic);
        benchmark::DoNotOptimize(beta.data());
    }
}

int one_processor() { return 1; }

// Argument 0: the worker at idle priority, as in a search; 1: at the caller's priority.
void BM_stop_to_thread_end(benchmark::State& state) {
    evo::set_worker_priority(state.range(0) == 0 ? evo::Worker_priority::idle : evo::Worker_priority::unchanged);
    evo::set_processor_count_source(&one_processor);
    const auto previous = evo::set_strategy_runner(&solve_until_stopped);
    const auto settings = make_settings(10000, false);
    evo::Search_session session([](const std::string&) {});
    session.set_data(settings);
    std::mt19937 gen(7);
    for (auto _ : state) {
        fitting = false;
        session.start_linear_fitting(0, 1, 3600);
        while (!fitting.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(500 + gen() % 1500));
        const auto t0 = std::chrono::steady_clock::now();
        session.stop();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    evo::set_strategy_runner(previous);
    evo::set_processor_count_source(nullptr);
    evo::set_worker_priority(evo::Worker_priority::idle);
}
BENCHMARK(BM_stop_to_thread_end)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One solve of the stand-in strategies: the longest a stop waits for a check point.
void BM_solve_between_checks(benchmark::State& state) {
    const auto settings = make_settings(10000, false);
    evo::Linear_fitting_population worker;
    worker.run(settings, 0, 1, 3600);
    for (auto _ : state) {
        Eigen::VectorXd beta = math::least_squares_solve(worker.design, worker.rhs, math::Information_criterion::corrected_aic);
        benchmark::DoNotOptimize(beta.data());
    }
}
BENCHMARK(BM_solve_between_checks)->Unit(benchmark::kMicrosecond);

void no_strategies(evo::Linear_fitting_population&) {}

// One candidate through the whole publication step: the linear model of all five arguments on the
// 1000-row sample, solved, made a solution, scored on the 10,000 validation rows and offered to
// the front.
void BM_fit_and_publish(benchmark::State& state) {
    const auto settings = make_settings(10000, false);
    evo::Linear_fitting_population worker;
    const auto previous = evo::set_strategy_runner(&no_strategies);
    worker.run(settings, 0, 1, 3600);
    evo::set_strategy_runner(previous);
    Eigen::MatrixXd columns(worker.design.rows(), worker.design.cols() + 1);
    columns.col(0).setOnes();
    columns.rightCols(worker.design.cols()) = worker.design;
    evo::Term_list terms{math::Expression(math::Op::constant(1.0))};
    for (int j = 0; j < worker.design.cols(); ++j) terms.emplace_back(math::Op::var(j));
    const evo::Column_statistics statistics = evo::Linear_fitting_population::standardize_columns(columns);
    for (auto _ : state) benchmark::DoNotOptimize(worker.fit_and_publish(columns, statistics, terms));
    state.counters["candidates_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_fit_and_publish)->Unit(benchmark::kMillisecond);

// A whole run of the strategies with the search's 30-second limit: candidates numbered, and
// candidates fitted and published (each scores the validation rows once), per second and in all.
void BM_strategies_within_30s(benchmark::State& state) {
    const auto settings = make_settings(10000, false);
    for (auto _ : state) {
        settings->evaluations = 0;
        evo::Linear_fitting_population worker;
        const auto t0 = std::chrono::steady_clock::now();
        worker.run(settings, 0, 1, 30);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double published = double(settings->evaluations.value()) / 10000.0;  // each score reads every validation row
        state.counters["numbered"] = worker.candidates;
        state.counters["published"] = published;
        state.counters["published_per_s"] = published / seconds;
        state.counters["front"] = double(worker.front.items.size());
        state.counters["seconds"] = seconds;
    }
}
BENCHMARK(BM_strategies_within_30s)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
