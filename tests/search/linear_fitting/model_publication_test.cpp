// The linear-fitting worker's publication step: the length sketches, the numbering shared between
// workers, the unstandardised coefficients, the solutions built from a model, the order of the
// strategies and the queue the search reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "network/watchdog.hpp"
#include "search/linear_fitting/fitting_data.hpp"

namespace {

using namespace fitting_test;
using evo::Linear_fitting_population;
using evo::Term_list;
using namespace std::chrono_literals;

constexpr double inf = std::numeric_limits<double>::infinity();

double wave(int r, int c) { return std::sin(0.37 * r * (c + 1) + c) + 0.1 * c; }

// The sketch of a term list as the length test writes it: 1 + 3 t1 + 4 t2 + ...
Expression sketch_of(const Term_list& terms) {
    Expression sketch = c(1.0);
    for (std::size_t i = 1; i < terms.size(); ++i) sketch = add(std::move(sketch), mul(c(i + 2.0), terms[i]));
    return sketch;
}

Term_list quadratic_terms_of_two() { return {c(1.0), x(0), x(1), mul(x(0), x(0)), mul(x(0), x(1)), mul(x(1), x(1))}; }

TEST(LinearFittingSketch, SubsetsOfUpToSevenColumnsFitThirtyTwoInstructions) {
    auto s = fitting_settings(12, 8, wave);
    Linear_fitting_population w;
    prepare(w, s);
    ASSERT_EQ(s->solution_ops, 32);
    for (int size = 0; size <= 8; ++size) {
        std::vector<int> subset;
        for (int k = 0; k < size; ++k) subset.push_back(k + 3);
        const math::Rand48 before = w.generator;
        EXPECT_EQ(w.subset_fits_length(subset), size <= 7) << size << " columns: " << 1 + 4 * size << " instructions";
        EXPECT_EQ(w.generator, before) << "nothing merges, so nothing is padded";
    }
}

// A sketch that passes only after compaction is padded to the length with the worker's generator;
// one that passes as encoded, or fails, leaves the generator alone.
TEST(LinearFittingSketch, TermListsPassWhenCompactionBringsThemToTheLength) {
    auto s = fitting_settings(2, 8, wave);
    Linear_fitting_population w;
    prepare(w, s);
    const Term_list square{c(1.0), x(0), mul(x(0), x(0))};  // 11 instructions, 9 compacted
    const struct {
        Term_list terms;
        int ops;
        bool passes, padded;
    } cases[] = {
        {{c(1.0)}, 1, true, false},
        {square, 11, true, false},
        {square, 10, true, true},
        {square, 9, true, false},
        {square, 8, false, false},
        {quadratic_terms_of_two(), 27, true, false},  // 27 instructions, 21 compacted
        {quadratic_terms_of_two(), 26, true, true},
        {quadratic_terms_of_two(), 20, false, false},
    };
    for (const auto& k : cases) {
        s->solution_ops = k.ops;
        w.generator.seed(77);
        math::Rand48 replay = w.generator;
        if (k.padded) {
            math::Bytecode code;
            code.encode(sketch_of(k.terms));
            code.compact();
            code.pad(k.ops, replay, s->context.equation_contexts[0]);
        }
        EXPECT_EQ(w.terms_fit_length(k.terms), k.passes) << k.terms.size() << " terms, " << k.ops << " ops";
        EXPECT_EQ(w.generator, replay) << k.terms.size() << " terms, " << k.ops << " ops";
    }
}

// A model of one column of ones on a prepared worker.
struct Constant_candidate {
    Eigen::MatrixXd columns;
    evo::Column_statistics statistics{{0.0, 1.0}};
    Term_list terms{c(1.0)};
    explicit Constant_candidate(Eigen::Index rows) : columns(Eigen::MatrixXd::Ones(rows, 1)) {}
};

TEST(LinearFittingPublication, NumbersEveryCandidateAndFitsOnlyThisWorkersShare) {
    const struct {
        const char* name;
        int offset, stride, skip;
        bool stop, deadline_passed;
        std::vector<int> fitted;  // candidate numbers, of 1 .. 6
    } cases[] = {
        {"offset 0, stride 2", 0, 2, 0, false, false, {2, 4, 6}},
        {"offset 1, stride 3", 1, 3, 0, false, false, {2, 5}},
        {"skip 3", 0, 1, 3, false, false, {3, 4, 5, 6}},
        // 32-bit sums would wrap at candidate 3 and take it for a multiple of the stride.
        {"offset near the int limit", INT_MAX - 1, INT_MAX, 0, false, false, {1}},
        {"stopped", 0, 1, 0, true, false, {}},
        {"time limit passed", 0, 1, 0, false, true, {}},
    };
    auto s = fitting_settings(1, 30, wave);
    for (const auto& k : cases) {
        Linear_fitting_population w;
        prepare(w, s);
        w.offset = k.offset;
        w.stride = k.stride;
        w.skip = k.skip;
        w.stop = k.stop;
        if (k.deadline_passed) {
            w.time_limit = 0;
            w.start_time = evo::fit_clock_now() - 2000000;
        }
        const Constant_candidate model(w.rhs.size());
        std::vector<int> fitted;
        for (int n = 1; n <= 6; ++n)
            if (std::isfinite(w.fit_and_publish(model.columns, model.statistics, model.terms))) fitted.push_back(n);
        EXPECT_EQ(fitted, k.fitted) << k.name;
        EXPECT_EQ(w.candidates, 6) << k.name;
        // The same model each time: only the first fitted one enters the front.
        EXPECT_EQ(take_all(w).size(), k.fitted.empty() ? 0u : 1u) << k.name;
    }
}

TEST(LinearFittingPublication, CoefficientsReturnToDataUnitsWithACompensatedIntercept) {
    // beta (0.5, 2) on columns (0, 1) and (3, 2), rhs (10, 4): y = 10 + 4 (0.5 + 2 (x - 3) / 2).
    Eigen::VectorXd beta(2);
    beta << 0.5, 2.0;
    Eigen::VectorXd got = Linear_fitting_population::unstandardize_coefficients(beta, {{0, 1}, {3, 2}}, {10, 4});
    EXPECT_EQ(got(0), 0.0);
    EXPECT_EQ(got(1), 4.0);

    // Ten parts of 1e-16 beside a 1 are each lost to a plain sum; the compensated one keeps them.
    Eigen::VectorXd ones = Eigen::VectorXd::Ones(12);
    ones(0) = 0.0;
    evo::Column_statistics statistics(12, evo::Sample_statistics{-1e-16, 1.0});
    statistics[0] = {0.0, 1.0};
    statistics[1] = {-1.0, 1.0};
    got = Linear_fitting_population::unstandardize_coefficients(ones, statistics, {0.0, 1.0});
    EXPECT_NEAR(got(0), 1.0 + 1e-15, 1e-16);
    EXPECT_EQ(got(5), 1.0);
}

TEST(LinearFittingPublication, SolutionHoldsTheModelAndZeroElsewhereAllAtTheLength) {
    auto s = fitting_settings(1, 20, wave, 3);
    s->target = node(op::EQUATION_EQUAL, {x(1), call(1, {x(0)})});
    Linear_fitting_population w;
    prepare(w, s);
    ASSERT_EQ(w.equation, 1);
    w.generator.seed(5);

    // Replayed: the whole solution drawn at random first, then the zeros, then the model.
    math::Rand48 replay = w.generator;
    evo::make_random_solution(replay, *s);
    const Expression body = add(c(2.0), mul(c(3.0), x(0)));
    for (const Expression& tree : {c(0.0), c(0.0), body}) {
        math::Bytecode code;
        code.encode(tree);
        code.pad(32, replay, s->context.equation_contexts[0]);
    }

    evo::Solution solution;
    Eigen::VectorXd coefficients(2);
    coefficients << 2.0, 3.0;
    ASSERT_TRUE(w.build_solution(coefficients, {c(1.0), x(0)}, solution));
    EXPECT_EQ(w.generator, replay);
    ASSERT_EQ(solution.equation_count(), 3);
    for (int e = 0; e < 3; ++e) {
        const evo::Solution_equation& eq = solution.equations[static_cast<std::size_t>(e)];
        EXPECT_EQ(eq.code.size(), 32);
        EXPECT_EQ(Expression::from_bytecode(eq.code), e == 1 ? body : c(0.0)) << "equation " << e;
        std::vector<char> used;
        eq.code.mark_used(used);
        EXPECT_EQ(eq.used, used);
    }

    // x0 appears three times; merged it still takes 9 instructions, more than 6.
    s->solution_ops = 6;
    Eigen::VectorXd three(3);
    three << 1.0, 2.0, 3.0;
    EXPECT_FALSE(w.build_solution(three, {c(1.0), x(0), mul(x(0), x(0))}, solution));
    const int before = w.candidates;
    Eigen::MatrixXd columns = Eigen::MatrixXd::Ones(w.rhs.size(), 3);
    columns.col(1) = w.design.col(0);
    columns.col(2) = w.design.col(0).cwiseProduct(w.design.col(0));
    const evo::Column_statistics statistics = Linear_fitting_population::standardize_columns(columns);
    EXPECT_EQ(w.fit_and_publish(columns, statistics, {c(1.0), x(0), mul(x(0), x(0))}), inf);
    EXPECT_EQ(w.candidates, before + 1);
    EXPECT_TRUE(take_all(w).empty());
}

// Only the constant-column model (candidate 1) is this worker's share of a stride of 10^9.
constexpr int wide_stride = 1000000000;

TEST(LinearFittingOrder, InterceptAlwaysOfferedConstantColumnIsCandidateOne) {
    const struct {
        const char* name;
        std::vector<math::op::OP_ID> allowed;
        int offset;
        std::vector<double> intercepts;  // of the queued models, oldest first
    } cases[] = {
        {"rhs mean and the constant", {}, wide_stride - 1, {0.0, 5.0}},
        {"another worker's share", {}, 5, {0.0}},
        {"basic operators only", {op::CONSTANT, op::VARIABLE, op::ADD, op::MULTIPLY}, wide_stride - 1, {0.0, 5.0}},
        {"no multiply", {op::CONSTANT, op::VARIABLE, op::ADD, op::SUBTRACT}, wide_stride - 1, {}},
    };
    for (const auto& k : cases) {
        // A constant rhs is left as it is, with statistics (0, 1): the intercept-only model is 0.
        auto s = fitting_settings(1, 40, [](int r, int col) { return col == 0 ? wave(r, 0) : 5.0; });
        s->context.equation_contexts[0].allowed_ops = k.allowed;
        Linear_fitting_population w;
        prepare(w, s);
        w.offset = k.offset;
        w.stride = wide_stride;
        w.fit_models();
        const auto items = take_all(w);
        std::vector<double> intercepts;
        for (const auto& item : items) {
            const Read_model model = read_model(item.individual.genome, 0);
            EXPECT_TRUE(model.terms.empty()) << k.name;
            intercepts.push_back(std::round(model.intercept * 1e6) / 1e6);
        }
        EXPECT_EQ(intercepts, k.intercepts) << k.name;
        // One polynomial run of 8 degrees and the products x0 x0 and x0 + x0 x0 follow.
        EXPECT_EQ(w.candidates, k.intercepts.empty() ? 0 : 11) << k.name;
        EXPECT_EQ(w.front.items.size(), k.intercepts.empty() ? 0u : 1u) << k.name;
    }
}

TEST(LinearFittingOrder, EquationIndexOutsideTheSearchFitsNothingAndIsLogged) {
    const struct {
        int contexts, count;
    } cases[] = {{1, 1}, {2, 1}};
    for (const auto& k : cases) {
        auto s = fitting_settings(1, 10, wave, k.contexts);
        s->context.equation_count = k.count;
        s->target = node(op::EQUATION_EQUAL, {x(1), call(1, {x(0)})});
        Linear_fitting_population w;
        EXPECT_EQ(w.run(s, 0, 1, 60), evo::Fit_outcome::no_equation);
        Log_record log;
        Unchanged_priority_scope priority;
        w.thread_body(s, 0, 1, 60, log.sink());
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"Linear fitting skipped: the target calls an equation the search does not hold"});
        // Called directly, the strategies refuse the index as well.
        w.fit_models();
        EXPECT_EQ(w.candidates, 0);
        EXPECT_TRUE(take_all(w).empty());
    }
}

// The worker on its own thread over noise-free rows of y = 3 + 2 x0 - 0.5 x1: the models reach
// the search through the queue, and the front keeps the linear model of both arguments.
TEST(LinearFittingEndToEnd, FrontHoldsTheExactLinearModel) {
    kx_test::Watchdog watchdog(120s);
    auto s = fitting_settings(2, 200, [](int r, int col) {
        const double x0 = wave(r, 0) * 3.0, x1 = wave(r, 1) * 2.0 + 1.0;
        return col == 0 ? x0 : col == 1 ? x1 : 3.0 + 2.0 * x0 - 0.5 * x1;
    });
    Linear_fitting_population w;
    Log_record log;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        w.thread_body(s, 0, 1, 20, log.sink());
        done = true;
    });
    // Taken while the worker publishes, as the search's progress requests take them.
    std::vector<Linear_fitting_population::Item> taken;
    while (!done.load()) {
        for (auto& item : take_all(w)) taken.push_back(std::move(item));
        std::this_thread::sleep_for(1ms);
    }
    worker.join();
    for (auto& item : take_all(w)) taken.push_back(std::move(item));
    EXPECT_TRUE(log.lines().empty());
    ASSERT_FALSE(taken.empty());
    EXPECT_GE(taken.size(), w.front.items.size());

    constexpr double tolerance = 1e-6;  // mean absolute error of a fit to noise-free data
    const auto exact = std::find_if(w.front.items.begin(), w.front.items.end(), [](const auto& item) {
        const Read_model m = read_model(item.individual.genome, 0);
        return m.terms == std::vector<Expression>{x(0), x(1)};
    });
    ASSERT_NE(exact, w.front.items.end());
    EXPECT_LT(exact->objectives[0], tolerance);
    const Read_model m = read_model(exact->individual.genome, 0);
    EXPECT_NEAR(m.intercept, 3.0, 1e-6);
    EXPECT_NEAR(m.coefficients[0], 2.0, 1e-6);
    EXPECT_NEAR(m.coefficients[1], -0.5, 1e-6);
    // Every front member was queued when it entered.
    for (const auto& item : w.front.items) {
        const bool queued = std::any_of(taken.begin(), taken.end(), [&](const auto& t) {
            return t.objectives == item.objectives && t.individual.genome.equals(item.individual.genome);
        });
        EXPECT_TRUE(queued);
    }
}

}  // namespace
