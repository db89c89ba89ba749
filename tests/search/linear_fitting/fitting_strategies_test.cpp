// The linear-fitting worker's strategies: which candidates each one numbers, in which order, and
// the terms of the models it hands to publication.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "search/linear_fitting/fitting_data.hpp"

namespace {

using namespace fitting_test;
using evo::Linear_fitting_population;
using Strategy = std::function<void(Linear_fitting_population&)>;

// A stride no test reaches: a worker with offset stride - n fits candidate n alone.
constexpr int wide_stride = 1000000000;

double wave(int r, int c) { return std::sin(0.37 * r * (c + 1) + c) + 0.1 * c; }

boost::shared_ptr<evo::Settings> settings_of(int arguments, int ops = 32, std::vector<math::op::OP_ID> allowed = {}) {
    auto s = fitting_settings(arguments, 60, [arguments](int r, int c) {
        return c < arguments ? wave(r, c) : 1.0 + wave(r + 7, 0) * wave(r, arguments - 1);
    });
    s->solution_ops = ops;
    s->context.equation_contexts[0].allowed_ops = std::move(allowed);
    return s;
}

// How many candidates the strategy numbers, none of them fitted.
int count_candidates(const boost::shared_ptr<evo::Settings>& s, const Strategy& strategy) {
    Linear_fitting_population w;
    prepare(w, s);
    w.stride = wide_stride;
    strategy(w);
    EXPECT_TRUE(take_all(w).empty());
    return w.candidates;
}

// The terms (after the intercept) of the strategy's candidate n, fitted alone into an empty front.
std::vector<Expression> terms_of_candidate(const boost::shared_ptr<evo::Settings>& s, const Strategy& strategy, int n) {
    Linear_fitting_population w;
    prepare(w, s);
    w.stride = wide_stride;
    w.offset = wide_stride - n;
    strategy(w);
    const auto items = take_all(w);
    if (items.size() != 1) {
        ADD_FAILURE() << "candidate " << n << ": " << items.size() << " models queued";
        return {};
    }
    return read_model(items[0].individual.genome, 0).terms;
}

const Strategy polynomials = [](Linear_fitting_population& w) { w.fit_polynomials(); };
const Strategy subsets = [](Linear_fitting_population& w) { w.fit_subsets(); };
const Strategy quadratic = [](Linear_fitting_population& w) { w.fit_quadratic(); };
Strategy products(int a) {
    return [a](Linear_fitting_population& w) {
        evo::Product_stack stack;
        w.enumerate_products(2, a, stack);
        EXPECT_TRUE(stack.empty());
    };
}

TEST(LinearFittingPolynomials, EightDegreesPerArgumentWithPowersOrRepeatedProducts) {
    EXPECT_EQ(count_candidates(settings_of(1), polynomials), 8);
    EXPECT_EQ(count_candidates(settings_of(3), polynomials), 24);
    const struct {
        std::vector<math::op::OP_ID> allowed;
        Expression fourth_power;
    } cases[] = {
        {{}, node(op::POW, {x(0), c(4.0)})},
        {{op::CONSTANT, op::VARIABLE, op::ADD, op::MULTIPLY}, mul(mul(mul(x(0), x(0)), x(0)), x(0))},
    };
    for (const auto& k : cases) {
        // Degrees 8, 7, 6, 5, 4: the fifth candidate is the quartic.
        const auto terms = terms_of_candidate(settings_of(1, 32, k.allowed), polynomials, 5);
        ASSERT_EQ(terms.size(), 4u);
        EXPECT_EQ(terms[0], x(0));
        EXPECT_EQ(terms[3], k.fourth_power);
    }
}

TEST(LinearFittingProducts, EnumeratedInOdometerOrderWithAPairLast) {
    const struct {
        int arguments, a;
        std::vector<std::vector<Expression>> models;  // terms of each candidate, in order
    } cases[] = {
        {2, 2, {{mul(x(0), x(0))}, {mul(x(1), x(0))}, {mul(x(1), x(1))}}},
        {1, 2, {{mul(x(0), x(0))}}},
        {1, 3, {{x(0), mul(x(0), x(0))}}},
        {1, 4, {}},
        {2, 3, {{x(0), mul(x(0), x(0))}, {x(0), mul(x(1), x(0))}, {x(0), mul(x(1), x(1))},
                {x(1), mul(x(0), x(0))}, {x(1), mul(x(1), x(0))}, {x(1), mul(x(1), x(1))},
                {mul(x(0), x(0)), mul(x(1), x(0))}, {mul(x(0), x(0)), mul(x(1), x(1))},
                {mul(x(1), x(0)), mul(x(1), x(1))}}},
    };
    for (const auto& k : cases) {
        const auto s = settings_of(k.arguments);
        ASSERT_EQ(count_candidates(s, products(k.a)), static_cast<int>(k.models.size())) << k.arguments << ", " << k.a;
        for (std::size_t n = 0; n < k.models.size(); ++n)
            EXPECT_EQ(terms_of_candidate(s, products(k.a), static_cast<int>(n) + 1), k.models[n])
                << k.arguments << ", " << k.a << ": candidate " << n + 1;
    }
    // In 4 instructions a prefix of one term fits (1 + 2), of two terms not even merged (8): the
    // models of three terms are cut before their last term is enumerated.
    EXPECT_EQ(count_candidates(settings_of(2, 4), products(2)), 3);
    EXPECT_EQ(count_candidates(settings_of(2, 4), products(3)), 0);
}

TEST(LinearFittingElimination, RemovesTheLastColumnIntoTheFreedPlace) {
    Eigen::MatrixXd columns(1, 4);
    columns << 10, 11, 12, 13;
    evo::Term_list terms{c(1.0), x(0), x(1), x(2)};
    evo::Column_statistics statistics{{0, 1}, {0, 2}, {0, 3}, {0, 4}};
    Linear_fitting_population::remove_term(1, columns, terms, statistics);
    EXPECT_EQ(columns, (Eigen::MatrixXd(1, 3) << 10, 13, 12).finished());
    EXPECT_EQ(terms, (evo::Term_list{c(1.0), x(2), x(1)}));
    EXPECT_EQ(statistics[1].deviation, 4.0);
    Linear_fitting_population::remove_term(2, columns, terms, statistics);
    EXPECT_EQ(terms, (evo::Term_list{c(1.0), x(2)}));
    EXPECT_EQ(columns.cols(), 2);
}

TEST(LinearFittingElimination, FullModelThenOnePassPerTerm) {
    const auto s = settings_of(3);
    const struct {
        int columns, candidates;
    } cases[] = {{1, 0}, {2, 2}, {4, 1 + 3 + 2 + 1}};
    for (const auto& k : cases) {
        Linear_fitting_population w;
        prepare(w, s);
        w.stride = wide_stride;  // every candidate gives +inf: the last column goes each pass
        Eigen::MatrixXd columns = Eigen::MatrixXd::Ones(w.rhs.size(), k.columns);
        for (int j = 1; j < k.columns; ++j) columns.col(j) = w.design.col(j - 1);
        evo::Term_list terms{c(1.0), x(0), x(1), x(2)};
        terms.resize(static_cast<std::size_t>(k.columns));
        evo::Column_statistics statistics = Linear_fitting_population::standardize_columns(columns);
        w.eliminate_backward(columns, terms, statistics);
        EXPECT_EQ(w.candidates, k.candidates) << k.columns << " columns";
        EXPECT_EQ(terms, evo::Term_list{c(1.0)});
    }
    // Fitted, each pass drops the term whose removal fits best. y depends on x0 and x2 only, so
    // the first pass drops x1 and x2 takes its place; the second pass then tries [x2] first, and
    // as the first model of one term it enters the front.
    auto fitted = fitting_settings(3, 80, [](int r, int col) { return col < 3 ? wave(r, col) : 2.0 * wave(r, 0) - wave(r, 2); });
    Linear_fitting_population w;
    prepare(w, fitted);
    Eigen::MatrixXd columns = Eigen::MatrixXd::Ones(w.rhs.size(), 4);
    columns.rightCols(3) = w.design;
    evo::Term_list terms{c(1.0), x(0), x(1), x(2)};
    evo::Column_statistics statistics = Linear_fitting_population::standardize_columns(columns);
    w.eliminate_backward(columns, terms, statistics);
    EXPECT_EQ(w.candidates, 7);
    std::vector<std::vector<Expression>> queued;
    for (const auto& item : take_all(w)) queued.push_back(read_model(item.individual.genome, 0).terms);
    const auto first_single = std::find_if(queued.begin(), queued.end(), [](const auto& t) { return t.size() == 1; });
    ASSERT_NE(first_single, queued.end());
    EXPECT_EQ(*first_single, std::vector<Expression>{x(2)});
}

TEST(LinearFittingSubsets, LexicographicBySizeAndCutAtTheLength) {
    const struct {
        int arguments, candidates;
    } counts[] = {
        {1, 0},
        {2, 1},
        {4, 6 + 4 + 1},
        // 66 + 220 + 495 + 792 + 924 + 792 subsets of 2 to 7; every 8-column prefix is too long.
        {12, 3289},
    };
    for (const auto& k : counts) EXPECT_EQ(count_candidates(settings_of(k.arguments), subsets), k.candidates) << k.arguments;

    const auto four = settings_of(4);
    const struct {
        int n;
        std::vector<Expression> terms;
    } order[] = {{1, {x(0), x(1)}}, {3, {x(0), x(3)}}, {6, {x(2), x(3)}}, {7, {x(0), x(1), x(2)}}, {10, {x(1), x(2), x(3)}}};
    for (const auto& k : order) EXPECT_EQ(terms_of_candidate(four, subsets, k.n), k.terms) << "candidate " << k.n;

    Linear_fitting_population w;
    prepare(w, four);
    w.stop = true;
    w.fit_subsets();
    EXPECT_EQ(w.candidates, 0);
}

TEST(LinearFittingQuadratic, DesignOfArgumentsAndPairProductsTrimmedToTheLength) {
    auto quadratic_model = [](int arguments, int ops) {
        // The full model is the elimination's first candidate.
        return terms_of_candidate(settings_of(arguments, ops), quadratic, 1);
    };
    const std::vector<Expression> two{x(0), x(1), mul(x(0), x(0)), mul(x(0), x(1)), mul(x(1), x(1))};
    EXPECT_EQ(quadratic_model(2, 32), two);
    // 27 instructions, 21 with x0 and x1 merged: 20 drops x1 x1, whose sketch then fits.
    EXPECT_EQ(quadratic_model(2, 20), std::vector<Expression>(two.begin(), two.end() - 1));

    std::vector<Expression> seven;
    for (int j = 0; j < 7; ++j) seven.push_back(x(j));
    for (int j1 = 0; j1 < 7; ++j1)
        for (int j2 = j1; j2 < 7; ++j2)
            if (seven.size() < 29) seven.push_back(mul(x(j1), x(j2)));
    ASSERT_EQ(seven.back(), mul(x(3), x(6)));
    EXPECT_EQ(quadratic_model(7, 200), seven);

    EXPECT_EQ(count_candidates(settings_of(1), quadratic), 0);
}

}  // namespace
