#pragma once
// Sums of products over the rows of data columns, each added up in one order that this code
// fixes: the result depends only on the input and the program, never on the processor's cache
// sizes, vector set or thread count. The normal equations of the least-squares fits and the
// missing-value fill are formed here rather than by a linear-algebra library whose blocking
// follows the cache sizes it finds at run time.
//
// The order of a sum over rows r = 0 .. n-1 of a[r] b[r]: with q = n rounded down to a multiple
// of 4, four running sums s0 .. s3, where s_k starts at +0 and adds the products of rows
// k, k+4, k+8, ... below q in turn; then (s0 + s2) + (s1 + s3); then the products of rows
// q .. n-1, one after another. Splitting the rows into blocks does not change that order, so the
// kernels may block for the cache as they please.

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace math {

// Sum over r < n of a[r] b[r], in the order above.
double ordered_dot(const double* a, const double* b, std::size_t n) noexcept;

// out[i + j count] = ordered_dot(columns[i], columns[j], rows) for every i, j < count: a
// symmetric count x count matrix stored by columns. Each column holds `rows` values.
void ordered_gram(const double* const* columns, std::size_t count, std::size_t rows, double* out);

// out[r] = sum over j < count of columns[j][r] coefficients[j], for every r < rows, added from
// +0 in increasing j.
void ordered_combination(const double* const* columns, std::size_t count, std::size_t rows,
                         const double* coefficients, double* out) noexcept;

// Pointers to the columns of a, as the sums above take them.
std::vector<const double*> column_pointers(const Eigen::Ref<const Eigen::MatrixXd>& a);

// a^T a and a^T b, where b holds a.rows() values, in one pass as the Gram matrix of [a b]; the
// normal matrix comes out exactly symmetric.
struct Normal_equations {
    Eigen::MatrixXd normal;
    Eigen::VectorXd moment;
};
Normal_equations ordered_normal_equations(const Eigen::Ref<const Eigen::MatrixXd>& a, const double* b);

}  // namespace math
