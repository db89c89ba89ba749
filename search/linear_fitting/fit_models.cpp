// The order in which the linear-fitting worker's strategies run, and the one publication step
// that every candidate model goes through: numbering, fit, solution, score, front and queue.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "math/linear/least_squares.hpp"
#include "search/linear_fitting/code_length.hpp"
#include "search/linear_fitting/linear_fitting_population.hpp"
#include "search/scoring/fitness_pair.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

bool allows(const std::vector<math::op::OP_ID>& allowed, math::op::OP_ID id) {
    // An empty list allows every operator.
    return allowed.empty() || std::find(allowed.begin(), allowed.end(), id) != allowed.end();
}

math::Expression constant(double v) { return math::Expression(math::Op::constant(v)); }

// Adds x to a running sum, carrying the rounding error of each addition forward.
struct Compensated_sum {
    double sum = 0.0;
    // The rounding error of the last addition; the exact total is about sum minus compensation.
    double compensation = 0.0;
    void add(double x) {
        const double y = x - compensation;
        const double t = sum + y;
        // What rounding lost in adding y; it is taken off the next x.
        compensation = (t - sum) - y;
        sum = t;
    }
};

}  // namespace

// False without settings; the index must be non-negative and fit both the list of equation
// contexts and the equation count.
bool Linear_fitting_population::equation_in_range() const noexcept {
    if (!settings) return false;
    const math::Context& context = settings->context;
    return equation >= 0 && static_cast<std::size_t>(equation) < context.equation_contexts.size() &&
           equation < context.equation_count;
}

// Unchecked: equation_in_range must hold first.
const math::Context& Linear_fitting_population::fitted_context() const {
    return settings->context.equation_contexts[static_cast<std::size_t>(equation)];
}

void Linear_fitting_population::fit_models() {
    // Numbering restarts on every call, so the first candidate is number 1.
    candidates = 0;
    if (!equation_in_range()) return;
    const std::vector<math::op::OP_ID>& allowed = fitted_context().allowed_ops;
    // With a restriction list, all four operators are needed; lacking any one, nothing is fitted.
    if (!allowed.empty())
        for (math::op::OP_ID id : {math::op::CONSTANT, math::op::VARIABLE, math::op::ADD, math::op::MULTIPLY})
            if (!allows(allowed, id)) return;

    // The mean of the data needs no fit and no number: every worker offers it.
    const Term_list intercept{constant(1.0)};
    Solution mean_model;
    // Published without take_candidate, so it uses no candidate number and needs no solve.
    if (build_solution(Eigen::VectorXd::Constant(1, rhs_mean), intercept, mean_model)) publish(std::move(mean_model));

    Eigen::MatrixXd ones = Eigen::MatrixXd::Ones(rhs.size(), 1);
    // A column of ones has deviation 0, so its statistics are (0, 1) and it stays all ones; as
    // candidate 1 it goes, with stride 2, to offset 1 when skip is at most 1.
    const Column_statistics ones_statistics = standardize_columns(ones);
    fit_and_publish(ones, ones_statistics, intercept);

    fit_quadratic();
    fit_polynomials();
    fit_subsets();
    // A from 2 to 9 gives the intercept with 1 to 8 product terms of at most two factors, each
    // from an empty stack.
    for (int a = 2; a <= 9; ++a) {
        Product_stack stack;
        enumerate_products(2, a, stack);
    }
}

Column_statistics Linear_fitting_population::standardize_columns(Eigen::Ref<Eigen::MatrixXd> columns) {
    Column_statistics statistics;
    statistics.reserve(static_cast<std::size_t>(columns.cols()));
    for (Eigen::Index j = 0; j < columns.cols(); ++j) {
        const Sample_statistics s = sample_statistics(columns.col(j));
        // The statistics come from a strided sample of about 200 values, not every row.
        columns.col(j) = (columns.col(j).array() + (-s.mean)) / s.deviation;
        statistics.push_back(s);
    }
    return statistics;
}

bool Linear_fitting_population::take_candidate() noexcept {
    // Counted whether taken or not, so a number depends only on the order of the candidates.
    const int n = ++candidates;
    return n >= skip && in_share(offset, stride, n);
}

double Linear_fitting_population::fit_and_publish(const Eigen::Ref<const Eigen::MatrixXd>& columns,
                                                  const Column_statistics& statistics, const Term_list& terms) {
    if (!take_candidate()) return infinity;
    return fit_taken(columns, statistics, terms);
}

double Linear_fitting_population::fit_taken(const Eigen::Ref<const Eigen::MatrixXd>& columns,
                                            const Column_statistics& statistics, const Term_list& terms) {
    if (should_end()) return infinity;
    // The sketch turns away a model too long for solution_ops before the solve.
    if (!terms_fit_length(terms)) return infinity;
    const Eigen::VectorXd beta = math::least_squares_solve(columns, rhs, math::Information_criterion::corrected_aic);
    // A beta or statistics of another size than terms leaves the candidate unfitted.
    if (beta.size() != static_cast<Eigen::Index>(terms.size()) ||
        statistics.size() != terms.size())
        return infinity;
    const Eigen::VectorXd coefficients =
        unstandardize_coefficients(beta, statistics, Sample_statistics{rhs_mean, rhs_deviation});
    Solution solution;
    if (!build_solution(coefficients, terms, solution)) return infinity;
    return publish(std::move(solution));
}

Eigen::VectorXd Linear_fitting_population::unstandardize_coefficients(const Eigen::VectorXd& beta,
                                                                      const Column_statistics& statistics,
                                                                      Sample_statistics rhs_statistics) {
    // The fit is y = mean + deviation * sum of beta_i (x_i - m_i) / s_i; the constant parts of
    // every term gather in the intercept.
    const double mu = rhs_statistics.mean;
    const double sigma = rhs_statistics.deviation;
    Eigen::VectorXd c(beta.size());
    Compensated_sum sum;
    for (Eigen::Index i = 0; i < beta.size(); ++i) {
        const Sample_statistics& s = statistics[static_cast<std::size_t>(i)];
        c(i) = (sigma * beta(i)) / s.deviation;
        sum.add(-((beta(i) * s.mean) * sigma) / s.deviation);
    }
    sum.add(mu);
    // Term 0 is the constant 1, so the collected constants join its coefficient, less the carried
    // rounding error. Example: mu 5, sigma 2, the ones column with statistics (0, 1) and beta 0.1
    // give c(0) = 0.2 + 5 = 5.2.
    if (c.size() > 0) c(0) = sum.sum + (c(0) - sum.compensation);
    return c;
}

bool Linear_fitting_population::build_solution(const Eigen::VectorXd& coefficients, const Term_list& terms,
                                               Solution& out) {
    // Coefficient 0 is the intercept, so an empty vector fails.
    if (!equation_in_range() || coefficients.size() < 1) return false;
    const int length = settings->solution_ops;
    const std::vector<math::Context>& contexts = settings->context.equation_contexts;
    out.randomize(generator, *settings);
    // Every equation but the fitted one becomes the constant 0, padded in its own context.
    if (out.equation_count() >= 2) {
        for (int i = 0; i < out.equation_count(); ++i) {
            if (i == equation) continue;
            Solution_equation& other = out.equations[static_cast<std::size_t>(i)];
            math::Bytecode code;
            code.encode(constant(0.0));
            if (!bring_to_length(code, length, generator, contexts.at(static_cast<std::size_t>(i)))) return false;
            other.code = std::move(code);
            other.update_used();
        }
    }

    math::Expression body = constant(coefficients(0));
    // Coefficient 0 stands alone without terms[0]; pairs past the shorter list are ignored.
    const Eigen::Index m = std::min<Eigen::Index>(coefficients.size(), static_cast<Eigen::Index>(terms.size()));
    for (Eigen::Index i = 1; i < m; ++i) {
        math::Expression product = constant(coefficients(i));
        product.multiply_by(terms[static_cast<std::size_t>(i)]);
        body.add(std::move(product));
    }
    math::Bytecode code;
    code.encode(body);
    // Failing here returns false with the other equations of out already rewritten.
    if (!bring_to_length(code, length, generator, fitted_context())) return false;
    Solution_equation& fitted = out.equations[static_cast<std::size_t>(equation)];
    fitted.code = std::move(code);
    fitted.update_used();
    return true;
}

double Linear_fitting_population::publish(Solution solution) {
    // Throws Work_abandoned when the stop flag is seen during scoring.
    const Fitness_pair score = solution.fitness(*settings, 0, &stop);
    // Error and complexity are the front's two objectives; only an accepted item is queued, and
    // the error is returned either way.
    Item item(Individual<Solution>(std::move(solution), 0.0, 0), score.error, score.complexity);
    // The queue holds its mutex for the append alone and wakes one waiter after it.
    if (front.insert(item)) results.push(item);
    return score.error;
}

}  // namespace evo
