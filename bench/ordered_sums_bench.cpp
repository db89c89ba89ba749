// The normal equations [a b]^T [a b] and the combination a x of an n x m design, by the ordered
// sums and by Eigen's products (the symmetric rank update and the general matrix-vector product
// the solver used before), on the same fixed random systems: the ordered forms' cost against the
// library's.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include <random>
#include <vector>

#include "math/linear/ordered_sums.hpp"

namespace {

struct Design {
    Eigen::MatrixXd a;
    Eigen::VectorXd b, x;
    std::vector<const double*> columns;  // a's columns, then b
    Design(Eigen::Index n, Eigen::Index m) : a(n, m), b(n), x(m) {
        std::mt19937_64 gen(12345);
        std::normal_distribution<double> normal;
        for (Eigen::Index j = 0; j < m; ++j)
            for (Eigen::Index i = 0; i < n; ++i) a(i, j) = normal(gen);
        for (Eigen::Index i = 0; i < n; ++i) b[i] = normal(gen);
        for (Eigen::Index j = 0; j < m; ++j) x[j] = normal(gen);
        for (Eigen::Index j = 0; j < m; ++j) columns.push_back(a.col(j).data());
        columns.push_back(b.data());
    }
};

void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {1000, 100000})
        for (int m : {3, 30}) b->Args({n, m});
    b->Unit(benchmark::kMicrosecond);
}

void BM_NormalEquationsOrdered(benchmark::State& state) {
    const Design d(state.range(0), state.range(1));
    const std::size_t k = d.columns.size();
    std::vector<double> gram(k * k);
    for (auto _ : state) {
        math::ordered_gram(d.columns.data(), k, static_cast<std::size_t>(d.a.rows()), gram.data());
        benchmark::DoNotOptimize(gram.data());
    }
}
BENCHMARK(BM_NormalEquationsOrdered)->Apply(sizes);

void BM_NormalEquationsEigen(benchmark::State& state) {
    const Design d(state.range(0), state.range(1));
    const Eigen::Index m = d.a.cols();
    Eigen::MatrixXd normal(m, m);
    Eigen::VectorXd c(m);
    for (auto _ : state) {
        normal.setZero();
        normal.selfadjointView<Eigen::Lower>().rankUpdate(d.a.transpose());
        c.noalias() = d.a.transpose() * d.b;
        benchmark::DoNotOptimize(normal.data());
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(BM_NormalEquationsEigen)->Apply(sizes);

void BM_CombinationOrdered(benchmark::State& state) {
    const Design d(state.range(0), state.range(1));
    Eigen::VectorXd out(d.a.rows());
    for (auto _ : state) {
        math::ordered_combination(d.columns.data(), static_cast<std::size_t>(d.a.cols()), static_cast<std::size_t>(d.a.rows()),
                                  d.x.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CombinationOrdered)->Apply(sizes);

void BM_CombinationEigen(benchmark::State& state) {
    const Design d(state.range(0), state.range(1));
    Eigen::VectorXd out(d.a.rows());
    for (auto _ : state) {
        out.noalias() = d.a * d.x;
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CombinationEigen)->Apply(sizes);

}  // namespace
