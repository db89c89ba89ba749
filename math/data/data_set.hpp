#pragma once
// Data series (blocks of rows held column by column) and data sets (lists of series), with
// their summary statistics and content hashes.

#include <memory>
#include <string>
#include <vector>

#include "math/data/aligned_cols_matrix.hpp"
#include "math/data/aligned_vector.hpp"
#include "math/data/statistics.hpp"

namespace math {

class Column_order;

class Data_series {
public:
    kx::aligned_vector<double, 64, 1> positions;  // one value per row, or empty (row index)
    kx::aligned_vector<double, 64, 1> weights;    // one weight per row, or empty (1.0)
    kx::aligned_cols_matrix<double, 64, 1> columns;
    Statistics position_statistics;
    Statistics weight_statistics;
    std::vector<Statistics> column_statistics;
    std::string hash;  // 32 raw bytes after update_hash, empty before

    Data_series() = default;
    // rows x cols cells (value-initialised), empty positions and weights, zeroed column statistics.
    Data_series(int rows, int cols);

    int row_count() const noexcept { return static_cast<int>(columns.rows()); }
    int column_count() const noexcept { return static_cast<int>(columns.cols()); }
    // The stored value, or NaN for a row or column the series does not have.
    double value(int row, int column) const noexcept;

    // Recomputes the statistics of positions, weights and every column.
    void update_statistics();
    void update_hash();

    // Appends a copy of one row of another series; cells the source lacks become NaN.
    void append_row(const Data_series& source, int row);
    // Sets one row's weight, first filling an empty weights vector with 1.0 per row.
    void set_weight(int row, double weight);
    // Appends one column of row_count() cells; the caller writes every cell before reading.
    void add_column();
};

// How Data_set::split_series_rows divides the rows of a set.
struct Row_split {
    // shuffled: the (training, validation) flag pairs of random rows are exchanged first.
    enum class Order { kept, shuffled };
    // every_row: each row goes to both sets, weighted 1e-15 in a set it is not flagged for.
    enum class Membership { flagged_rows, every_row };
    // The generator's seed: 1, so that equal inputs split equally, or the clock.
    enum class Seed { fixed, clock };

    Order order = Order::kept;
    Membership membership = Membership::flagged_rows;
    Seed seed = Seed::fixed;
};

class Data_set {
public:
    std::vector<Data_series> series;
    Statistics position_statistics;
    Statistics weight_statistics;
    std::vector<Statistics> column_statistics;
    std::string hash;  // 32 raw bytes after update_hash when there is a series, else empty
    // The order update_statistics sorted the columns in, with the hash they had then; it
    // describes the values only while that is still their hash. Never archived.
    std::shared_ptr<const Column_order> column_order;

    int column_count() const noexcept { return series.empty() ? 0 : series.front().column_count(); }
    // Sum of the row counts of all series.
    long long total_rows() const noexcept;

    void update_hash();
    // Recomputes the set-level statistics of positions and weights from the series, whose own
    // statistics of them must be current.
    void update_row_statistics();
    // Recomputes every statistic of the series and of the set, then the hash, sorting each
    // column once; keeps that order in column_order.
    void update_statistics();

    // Divides the rows of this set into training and validation sets: the first a rows (counted
    // across all series) are flagged for training, the last b for validation, then as `how`
    // says (the shuffle draws from rand48). `sorted`, when given, must describe this set's
    // values as they are: the statistics of both sets are then taken from it without sorting.
    void split_series_rows(long long a, long long b, const Row_split& how, Data_set& training,
                           Data_set& validation, const Column_order* sorted = nullptr) const;
    // The same with the choices as flags: shuffle for Order::shuffled, ordered for
    // Membership::every_row, reseed for Seed::clock.
    void split_series_rows(long long a, long long b, bool shuffle, Data_set& training, Data_set& validation,
                           bool ordered, bool reseed) const;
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
