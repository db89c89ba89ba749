// The linear-fitting worker's subset strategy: the intercept plus one term per argument of every
// subset of 2 to 10 arguments, size by size and in lexicographic order within a size.

#include <algorithm>

#include "search/linear_fitting/linear_fitting_population.hpp"

namespace evo {

namespace {

constexpr int max_subset_size = 10;

}  // namespace

void Linear_fitting_population::fit_subsets() {
    const int largest = std::min(static_cast<int>(design.cols()), max_subset_size);
    if (largest < 2) return;
    std::vector<int> subset;
    subset.reserve(static_cast<std::size_t>(largest));
    for (int k = 2; k <= largest; ++k) {
        if (should_end()) return;
        // One design per size; column 0 stays the intercept's ones through every subset.
        Eigen::MatrixXd columns(design.rows(), k + 1);
        columns.col(0).setOnes();
        enumerate_subsets(subset, columns);
    }
}

void Linear_fitting_population::enumerate_subsets(std::vector<int>& subset, Eigen::MatrixXd& columns) {
    // No subset that extends one whose model is too long can be written either.
    if (!subset_fits_length(subset)) return;
    const auto size = static_cast<Eigen::Index>(subset.size());
    if (size + 1 < columns.cols()) {
        const int arguments = static_cast<int>(design.cols());
        for (int b = subset.empty() ? 0 : subset.back() + 1; b < arguments; ++b) {
            if (should_end()) return;
            subset.push_back(b);
            enumerate_subsets(subset, columns);
            subset.pop_back();
        }
        return;
    }
    // A candidate of another worker needs no design.
    if (!take_candidate()) return;
    Term_list terms{math::Expression(math::Op::constant(1.0))};
    terms.reserve(subset.size() + 1);
    for (Eigen::Index c = 0; c < size; ++c) {
        const int argument = subset[static_cast<std::size_t>(c)];
        terms.emplace_back(math::Op::var(argument));
        columns.col(c + 1) = design.col(argument);
    }
    const Column_statistics statistics = standardize_columns(columns);
    fit_taken(columns, statistics, terms);
}

}  // namespace evo
