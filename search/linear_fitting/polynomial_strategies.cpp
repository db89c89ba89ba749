// Candidate generators of the linear-fitting worker: polynomials in one argument, models made of
// product terms, and greedy backward elimination over a given design.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "math/model/node_builders.hpp"
#include "search/linear_fitting/linear_fitting_population.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

// Highest power fitted for each argument. The power matrix holds max_degree + 1 columns, with the
// constant's ones first.
constexpr int max_degree = 8;

math::Expression constant(double v) { return math::Expression(math::Op::constant(v)); }
math::Expression variable(int j) { return math::Expression(math::Op::var(j)); }

// The next product list of the enumeration: an odometer over argument indices below m with the
// least significant entry first, growing by one entry up to k, then made non-increasing. False
// when every list of k entries has been passed.
bool advance(Product_list& list, int k, int m) {
    // Traced with k = 2 and m = 2 from an empty list: [0], [1], [0,0], [1,0], [1,1], then false.
    // Shorter lists come first, and each multiset of indices appears once.
    for (int i = 0; i < k; ++i) {
        if (static_cast<std::size_t>(i) == list.size()) {
            list.push_back(0);
            break;
        }
        int& digit = list[static_cast<std::size_t>(i)];
        if (++digit < m) break;
        digit = 0;
        // Only an overflow of the top entry ends the enumeration, and it leaves the list all
        // zeros.
        if (i == k - 1) return false;
    }
    // Lifting each entry to at least the one after it skips the increasing lists that a wrap
    // leaves, e.g. [0,1] becomes [1,1], so no product reappears with its factors in another order.
    for (std::size_t i = list.size() - 1; i-- > 0;) list[i] = std::max(list[i], list[i + 1]);
    return true;
}

}  // namespace

void Linear_fitting_population::fit_polynomials() {
    const std::vector<math::op::OP_ID>& allowed = fitted_context().allowed_ops;
    // An empty allowed list puts no limit on operators.
    const bool pow_allowed = allowed.empty() || std::find(allowed.begin(), allowed.end(), math::op::POW) != allowed.end();
    const Eigen::Index rows = design.rows();
    for (Eigen::Index j = 0; j < design.cols(); ++j) {
        if (should_end()) return;
        const int argument = static_cast<int>(j);
        Eigen::MatrixXd powers(rows, max_degree + 1);
        powers.col(0).setOnes();
        powers.col(1) = design.col(j);
        Term_list terms{constant(1.0), variable(argument)};
        terms.reserve(max_degree + 1);
        for (int i = 2; i <= max_degree; ++i) {
            // With POW the column is the std::pow value and the term is pow of the argument.
            // Without it, both are built by one more multiplication by the argument, so column i
            // and term i always hold the same power.
            if (pow_allowed) {
                for (Eigen::Index r = 0; r < rows; ++r) powers(r, i) = std::pow(design(r, j), static_cast<double>(i));
                terms.push_back(math::pow(variable(argument), i));
            } else {
                powers.col(i) = powers.col(i - 1).cwiseProduct(powers.col(1));
                math::Expression term = terms.back();
                term.multiply_by(variable(argument));
                terms.push_back(std::move(term));
            }
        }
        // Statistics are taken once for all max_degree + 1 columns and trimmed along with them, so
        // every lower degree reuses the same scaled columns.
        Column_statistics statistics = standardize_columns(powers);
        // The lower degrees drop the highest power each time.
        for (int d = max_degree; d >= 1; --d) {
            if (should_end()) return;
            // conservativeResize keeps the leading d + 1 columns: the ones and the powers 1 to d.
            powers.conservativeResize(Eigen::NoChange, d + 1);
            terms.resize(static_cast<std::size_t>(d) + 1);
            statistics.resize(static_cast<std::size_t>(d) + 1);
            fit_and_publish(powers, statistics, terms);
        }
    }
}

// a counts columns including the intercept, so each model has a - 1 product terms. The stack holds
// one product list per term, each later in the advance order than the one before it.
void Linear_fitting_population::enumerate_products(int k, int a, Product_stack& stack) {
    if (stop.load(std::memory_order_relaxed)) return;
    if (time_limit_passed()) return;
    if (static_cast<int>(stack.size()) + 1 >= a) {
        fit_products(stack);
        return;
    }
    const int m = static_cast<int>(design.cols());
    // Starting from a copy of the previous term and advancing it keeps terms strictly increasing,
    // so no model is built twice in another order.
    stack.push_back(stack.empty() ? Product_list{} : stack.back());
    // No longer model of this prefix can be written when the prefix itself cannot.
    if (!products_fit_length(stack) || !advance(stack.back(), k, m)) {
        stack.pop_back();
        return;
    }
    for (;;) {
        // The last term of a model is always a product of exactly k arguments.
        if (static_cast<int>(stack.size()) == a - 1)
            while (static_cast<int>(stack.back().size()) < k) advance(stack.back(), k, m);
        enumerate_products(k, a, stack);
        // Once this entry's lists run out, it is popped and the caller advances its own entry.
        if (!advance(stack.back(), k, m)) {
            stack.pop_back();
            return;
        }
    }
}

void Linear_fitting_population::fit_products(const Product_stack& stack) {
    // A candidate of another worker needs no design.
    if (!take_candidate()) return;
    Term_list terms{constant(1.0)};
    Eigen::MatrixXd columns(design.rows(), static_cast<Eigen::Index>(stack.size()) + 1);
    columns.col(0).setOnes();
    for (std::size_t t = 0; t < stack.size(); ++t) {
        const Product_list& factors = stack[t];
        const auto c = static_cast<Eigen::Index>(t) + 1;
        // An empty product list falls back to argument 0.
        math::Expression term = variable(factors.empty() ? 0 : factors[0]);
        columns.col(c) = design.col(factors.empty() ? 0 : factors[0]);
        for (std::size_t f = 1; f < factors.size(); ++f) {
            term.multiply_by(variable(factors[f]));
            // The column is the elementwise product of the factors' columns, matching the term
            // that multiply_by builds.
            columns.col(c).array() *= design.col(factors[f]).array();
        }
        terms.push_back(std::move(term));
    }
    const Column_statistics statistics = standardize_columns(columns);
    fit_taken(columns, statistics, terms);
}

// Fits the full design, then drops one non-intercept column per round until only the intercept is
// left. Each candidate removal is fitted and published, and the one with the least finite error
// goes; when none is finite, the last column goes.
void Linear_fitting_population::eliminate_backward(Eigen::MatrixXd& columns, Term_list& terms,
                                                   Column_statistics& statistics) {
    if (stop.load(std::memory_order_relaxed)) return;
    if (!time_limit_passed() && columns.cols() > 1) fit_and_publish(columns, statistics, terms);
    if (stop.load(std::memory_order_relaxed)) return;
    while (!time_limit_passed() && columns.cols() >= 2) {
        double best = std::numeric_limits<double>::infinity();
        Eigen::Index chosen = columns.cols() - 1;
        // The intercept, column 0, is never removed.
        for (Eigen::Index i = 1; i < columns.cols(); ++i) {
            // A stop in mid-round still removes the best column found so far before the check
            // below returns.
            if (should_end()) break;
            // Trials work on copies, since remove_term reorders and shrinks what it is given.
            Eigen::MatrixXd fewer_columns = columns;
            Term_list fewer_terms = terms;
            Column_statistics fewer_statistics = statistics;
            remove_term(i, fewer_columns, fewer_terms, fewer_statistics);
            const double error = fit_and_publish(fewer_columns, fewer_statistics, fewer_terms);
            if (std::isfinite(error) && error < best) {
                best = error;
                chosen = i;
            }
        }
        remove_term(chosen, columns, terms, statistics);
        if (stop.load(std::memory_order_relaxed)) return;
    }
}

// Moves the last column, term and statistics entry into slot i and drops the last, so order
// changes: removing 1 from [1, a, b, c] leaves [1, c, b]. An index out of range changes nothing.
void Linear_fitting_population::remove_term(Eigen::Index i, Eigen::MatrixXd& columns, Term_list& terms,
                                            Column_statistics& statistics) {
    const Eigen::Index last = columns.cols() - 1;
    if (i < 0 || i > last) return;
    if (i != last) {
        columns.col(i) = columns.col(last);
        terms[static_cast<std::size_t>(i)] = std::move(terms[static_cast<std::size_t>(last)]);
        statistics[static_cast<std::size_t>(i)] = statistics[static_cast<std::size_t>(last)];
    }
    columns.conservativeResize(Eigen::NoChange, last);
    terms.pop_back();
    statistics.pop_back();
}

}  // namespace evo
