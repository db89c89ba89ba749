#pragma once
// Data series (blocks of rows held column by column) and data sets (lists of series), with
// their summary statistics and content hashes.

#include <string>
#include <vector>

#include "math/aligned_cols_matrix.hpp"
#include "math/aligned_vector.hpp"
#include "math/statistics.hpp"

namespace math {

class Data_series {
public:
    kx::aligned_vector<double, 64, 1> positions;  // one value per row, or empty (row index)
    kx::aligned_vector<double, 64, 1> weights;    // one weight per row, or empty (1.0)
    kx::aligned_cols_matrix<double, 64, 1> columns;
    Statistics position_statistics;
    Statistics weight_statistics;
    std::vector<Statistics> column_statistics;
    std::string hash;  // 32 raw bytes after update_hash, empty before

    int row_count() const noexcept { return static_cast<int>(columns.rows()); }
    int column_count() const noexcept { return static_cast<int>(columns.cols()); }
    // The stored value, or NaN for a row or column the series does not have.
    double value(int row, int column) const noexcept;

    // Recomputes the statistics of positions, weights and every column.
    void update_statistics();
    void update_hash();
};

class Data_set {
public:
    std::vector<Data_series> series;
    Statistics position_statistics;
    Statistics weight_statistics;
    std::vector<Statistics> column_statistics;
    std::string hash;  // 32 raw bytes after update_hash when there is a series, else empty

    int column_count() const noexcept { return series.empty() ? 0 : series.front().column_count(); }
    // Sum of the row counts of all series.
    long long total_rows() const noexcept;

    void update_hash();
    // Recomputes every statistic of the series and of the set, then the hash.
    void update_statistics();
};

// Byte-wise exclusive or; the shorter operand acts as if padded with zero bytes.
std::string xor_bytes(const std::string& a, const std::string& b);
// 32 raw bytes: SHA-256 of the little-endian doubles, or 32 "?" for an empty vector.
std::string vector_digest(const double* values, std::size_t count);

// Checks a data set that arrives from outside: every series has the column count of the first,
// all columns of a series have one length, positions and weights are empty or one per row.
// Returns an empty string when valid, otherwise the reason.
std::string validate_data(const Data_set& data);

}  // namespace math
