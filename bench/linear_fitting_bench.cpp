// The linear-fitting worker: preparing a run's rows (target sides, design, cleaning, sampling,
// statistics) on 100,000 training rows of 5 arguments, and how long a stop takes to end the
// worker's thread while it fits.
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

// Target y = f0(x0 .. x4 or sums of them) over rows of seeded random data; 1 % of y is NaN.
boost::shared_ptr<evo::Settings> make_settings(int rows, bool composite_arguments) {
    constexpr int arguments = 5;
    auto s = boost::make_shared<evo::Settings>();
    for (int v = 0; v <= arguments; ++v) s->context.add_variable(v < arguments ? "x" + std::to_string(v) : "y", v);
    math::Context sub = s->context;
    sub.variable_count = arguments;
    s->context.equation_contexts.assign(1, sub);
    s->context.equation_count = 1;
    std::mt19937_64 gen(2024);
    std::normal_distribution<double> normal;
    math::Data_series series;
    series.columns.resize(static_cast<std::size_t>(rows), arguments + 1);
    for (int r = 0; r < rows; ++r) {
        double y = 0.5;
        for (int c = 0; c < arguments; ++c) {
            const double v = normal(gen);
            series.columns(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) = v;
            y += (c + 1) * v;
        }
        series.columns(static_cast<std::size_t>(r), arguments) = r % 100 == 7 ? std::nan("") : y;
    }
    s->training_data.series.push_back(std::move(series));
    s->training_data.update_statistics();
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

}  // namespace
