#pragma once
// A column-major matrix held as one aligned vector per column.

#include <cstddef>
#include <vector>

#include "math/data/aligned_vector.hpp"

namespace kx {

template <class T, std::size_t Align = 64, std::size_t Stride = 1>
class aligned_cols_matrix {
public:
    using column_type = aligned_vector<T, Align, Stride>;

    aligned_cols_matrix() = default;
    aligned_cols_matrix(std::size_t rows, std::size_t cols, const T& fill = T())
        : cols_(cols, column_type(rows, fill)) {}

    // Number of columns.
    std::size_t cols() const noexcept { return cols_.size(); }
    // Number of rows: the length of the first column, 0 without columns.
    std::size_t rows() const noexcept { return cols_.empty() ? 0 : cols_.front().size(); }
    bool empty() const noexcept { return cols_.empty(); }

    column_type& operator[](std::size_t j) { return cols_[j]; }
    const column_type& operator[](std::size_t j) const { return cols_[j]; }
    T& operator()(std::size_t row, std::size_t col) { return cols_[col][row]; }
    const T& operator()(std::size_t row, std::size_t col) const { return cols_[col][row]; }

    // The list of columns itself, for callers that add, remove or reorder whole columns.
    std::vector<column_type>& columns() noexcept { return cols_; }
    const std::vector<column_type>& columns() const noexcept { return cols_; }

    // Resizes to rows x cols; new cells hold fill.
    void resize(std::size_t rows, std::size_t cols, const T& fill = T()) {
        cols_.resize(cols);
        for (auto& c : cols_) c.resize(rows, fill);
    }
    void add_column(column_type c) { cols_.push_back(std::move(c)); }
    void clear() noexcept { cols_.clear(); }

    bool operator==(const aligned_cols_matrix& o) const { return cols_ == o.cols_; }

private:
    std::vector<column_type> cols_;
};

}  // namespace kx
