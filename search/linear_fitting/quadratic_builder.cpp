// The linear-fitting worker's quadratic strategy: the intercept, every argument and every
// product of two arguments, at most 30 columns, trimmed to the register-code length and reduced
// by backward elimination.

#include "search/linear_fitting/linear_fitting_population.hpp"

namespace evo {

namespace {

constexpr Eigen::Index max_quadratic_columns = 30;

math::Expression variable(int j) { return math::Expression(math::Op::var(j)); }

}  // namespace

void Linear_fitting_population::fit_quadratic() {
    const int arguments = static_cast<int>(design.cols());
    if (arguments < 2) return;
    Eigen::MatrixXd columns(design.rows(), max_quadratic_columns);
    columns.col(0).setOnes();
    Term_list terms;
    terms.reserve(max_quadratic_columns);
    terms.emplace_back(math::Op::constant(1.0));
    Eigen::Index c = 1;
    for (int j = 0; j < arguments && c < max_quadratic_columns; ++j, ++c) {
        columns.col(c) = design.col(j);
        terms.push_back(variable(j));
    }
    for (int j1 = 0; j1 < arguments && c < max_quadratic_columns; ++j1) {
        for (int j2 = j1; j2 < arguments && c < max_quadratic_columns; ++j2, ++c) {
            columns.col(c) = design.col(j1).cwiseProduct(design.col(j2));
            terms.push_back(variable(j1));
            terms.back().multiply_by(variable(j2));
        }
    }
    columns.conservativeResize(Eigen::NoChange, c);
    // Products go first, from the end, then linear terms; the intercept always stays.
    while (columns.cols() > 1 && !terms_fit_length(terms)) {
        columns.conservativeResize(Eigen::NoChange, columns.cols() - 1);
        terms.pop_back();
    }
    Column_statistics statistics = standardize_columns(columns);
    eliminate_backward(columns, terms, statistics);
}

}  // namespace evo
