// Regularised least-squares solves on fixed random systems, with the search passes per solve.
#include <benchmark/benchmark.h>

#include <random>

#include "math/linear/least_squares.hpp"

namespace {

// A design of n rows and m terms and a right-hand side of a linear model plus noise, from one seed.
struct System {
    Eigen::MatrixXd a;
    Eigen::VectorXd b;
    System(Eigen::Index n, Eigen::Index m) : a(n, m), b(n) {
        std::mt19937_64 gen(12345);
        std::normal_distribution<double> normal;
        for (Eigen::Index j = 0; j < m; ++j)
            for (Eigen::Index i = 0; i < n; ++i) a(i, j) = normal(gen);
        Eigen::VectorXd truth(m);
        for (Eigen::Index j = 0; j < m; ++j) truth[j] = normal(gen);
        b.noalias() = a * truth;
        for (Eigen::Index i = 0; i < n; ++i) b[i] += 0.1 * normal(gen);
    }
};

void BM_least_squares_solve(benchmark::State& state) {
    const System sys(state.range(0), state.range(1));
    math::Least_squares_trace trace;
    math::least_squares_solve(sys.a, sys.b, math::Information_criterion::corrected_aic, &trace);
    for (auto _ : state) {
        Eigen::VectorXd x = math::least_squares_solve(sys.a, sys.b, math::Information_criterion::corrected_aic);
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["solves_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["passes_per_solve"] = static_cast<double>(trace.passes.size());
}
BENCHMARK(BM_least_squares_solve)
    ->Args({32, 4})
    ->Args({1000, 3})
    ->Args({1000, 10})
    ->Args({1000, 30})
    ->Args({100000, 3})
    ->Args({100000, 30})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
