/*
 * Splits a data set's rows into a training set and a validation set, and provides the Data_series
 * row-editing helpers that the split uses. split_series_rows first gives each row a (training,
 * validation) flag pair from its position counted across all series. With a shuffle, those pairs
 * are then swapped around using a rand48 generator. Rows are then copied in one of two ways: row
 * by row through append_split_rows when Column_order::can_order rejects the set, or column by
 * column through gathered_rows otherwise. The statistics of both results are either recomputed by
 * each set, or derived from one ordering of the source columns through maps from each global row
 * to the output series that received it.
 */
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "math/cancel_point.hpp"
#include "math/data/column_order.hpp"
#include "math/data/data_set.hpp"
#include "math/model/uniform_int.hpp"

namespace math {

namespace {
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

using Flags = std::vector<std::vector<std::pair<bool, bool>>>;

// The split rows appended one at a time, for sets whose series disagree in shape.
void append_split_rows(const Data_set& source, const Flags& flags, Row_split::Membership membership,
                       Data_set& training, Data_set& validation) {
    // Each output series starts with the set's column count. append_row then resizes it to the
    // source series' own count, so a series of another width keeps its own width.
    const int cols = source.column_count();
    for (std::size_t s = 0; s < source.series.size(); ++s) {
        const Data_series& src = source.series[s];
        training.series.emplace_back(0, cols);
        validation.series.emplace_back(0, cols);
        Data_series& t = training.series.back();
        Data_series& v = validation.series.back();
        for (int r = 0; r < src.row_count(); ++r) {
            const auto [in_training, in_validation] = flags[s][static_cast<std::size_t>(r)];
            // In every_row mode each row lands in both series. It keeps its own weight (1.0 when
            // the source has none) in a set it is flagged for and gets 1e-15 in the other: a
            // training-only row of weight 2 weighs 2 in training and 1e-15 in validation.
            if (membership == Row_split::Membership::every_row) {
                const double w = src.weights.empty() ? 1.0 : src.weights[static_cast<std::size_t>(r)];
                t.append_row(src, r);
                t.set_weight(t.row_count() - 1, in_training ? w : 1e-15);
                v.append_row(src, r);
                v.set_weight(v.row_count() - 1, in_validation ? w : 1e-15);
            } else {
                if (in_training) t.append_row(src, r);
                if (in_validation) v.append_row(src, r);
            }
        }
        // Series left without rows or columns are removed, so an output set can have fewer series
        // than the source and series indices need not match.
        if (t.column_count() < 1 || t.row_count() < 1) training.series.pop_back();
        if (v.column_count() < 1 || v.row_count() < 1) validation.series.pop_back();
    }
}

// A series of the given rows of src, whose columns all hold one value per row: what appending
// them one at a time gives.
Data_series gathered_rows(const Data_series& src, const std::vector<std::uint32_t>& rows, int cols) {
    // Starts from zero rows with cols empty columns, and each gathered vector is resized to the
    // row count. Positions and weights stay empty when the source's are.
    Data_series out(0, cols);
    const auto gather = [&rows](const kx::aligned_vector<double, 64, 1>& from, kx::aligned_vector<double, 64, 1>& to) {
        to.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) to[i] = from[rows[i]];
    };
    if (!src.positions.empty()) gather(src.positions, out.positions);
    if (!src.weights.empty()) gather(src.weights, out.weights);
    for (std::size_t j = 0; j < static_cast<std::size_t>(cols); ++j) {
        // Reached once per column, so a wide copy passes a cancel point between columns.
        kx::cancel_point();
        gather(src.columns[j], out.columns[j]);
    }
    return out;
}
}  // namespace

// Negative sizes are clamped to zero. Each column gets a Statistics of zeros until
// update_statistics runs.
Data_series::Data_series(int rows, int cols)
    : columns(static_cast<std::size_t>(rows < 0 ? 0 : rows), static_cast<std::size_t>(cols < 0 ? 0 : cols)),
      column_statistics(static_cast<std::size_t>(cols < 0 ? 0 : cols), Statistics{0, 0, 0, 0, 0, 0, 0}) {}

void Data_series::append_row(const Data_series& source, int row) {
    const std::size_t old_rows = static_cast<std::size_t>(row_count());
    const bool in_source = row >= 0 && row < source.row_count();
    const std::size_t cols = source.columns.cols();
    // The series is resized to the source's column count: added columns hold NaN for the rows
    // already present, and surplus columns are cut off.
    if (columns.cols() != cols) {
        columns.columns().resize(cols, kx::aligned_vector<double, 64, 1>(old_rows, nan_value));
        column_statistics.resize(cols, Statistics{0, 0, 0, 0, 0, 0, 0});
    }

    // Positions are kept only while either side has them, and once one side does, both hold one
    // entry per row.
    if (!positions.empty() || !source.positions.empty()) {
        if (positions.empty()) positions.assign(old_rows, 0.0);
        double p = nan_value;
        if (in_source)
            p = source.positions.empty() ? static_cast<double>(row) : source.positions[static_cast<std::size_t>(row)];
        positions.push_back(p);
    }
    // Earlier rows get weight 1.0, the value an empty weights vector stands for. A row outside the
    // source gets NaN.
    if (!weights.empty() || !source.weights.empty()) {
        if (weights.empty()) weights.assign(old_rows, 1.0);
        double w = nan_value;
        if (in_source) w = source.weights.empty() ? 1.0 : source.weights[static_cast<std::size_t>(row)];
        weights.push_back(w);
    }
    // value() gives NaN for a row outside the source, so such a row appends NaN cells.
    for (std::size_t j = 0; j < cols; ++j) columns[j].push_back(source.value(row, static_cast<int>(j)));
}

void Data_series::set_weight(int row, double weight) {
    if (weights.empty()) weights.assign(static_cast<std::size_t>(row_count()), 1.0);
    // A row outside the series is ignored, but the weights vector has been filled by then.
    if (row >= 0 && static_cast<std::size_t>(row) < weights.size()) weights[static_cast<std::size_t>(row)] = weight;
}

void Data_series::add_column() {
    // New cells start as NaN, and column_statistics grows with zeroed entries to keep one entry
    // per column.
    columns.add_column(kx::aligned_vector<double, 64, 1>(static_cast<std::size_t>(row_count()), nan_value));
    column_statistics.resize(columns.cols(), Statistics{0, 0, 0, 0, 0, 0, 0});
}

void Data_set::split_series_rows(long long a, long long b, bool shuffle, Data_set& training, Data_set& validation,
                                 bool ordered, bool reseed) const {
    Row_split how;
    how.order = shuffle ? Row_split::Order::shuffled : Row_split::Order::kept;
    how.membership = ordered ? Row_split::Membership::every_row : Row_split::Membership::flagged_rows;
    how.seed = reseed ? Row_split::Seed::clock : Row_split::Seed::fixed;
    // No ordering is passed, so statistics come from an ordering made inside the split or from
    // each set's own sort.
    split_series_rows(a, b, how, training, validation);
}

void Data_set::split_series_rows(long long a, long long b, const Row_split& how, Data_set& training,
                                 Data_set& validation, const Column_order* sorted) const {
    // Only the series are cleared here; statistics, hash and column_order are rewritten by the
    // steps below.
    training.series.clear();
    validation.series.clear();

    Rand48 generator;  // seed 1: every split of the same data draws the same sequence
    if (how.seed == Row_split::Seed::clock) {
        // Folds the 64-bit tick count into the 32-bit seed by XOR-ing its high half into the low
        // half.
        const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
        generator.seed(static_cast<std::uint32_t>(ticks ^ (ticks >> 32)));
    }

    // Flag pairs (training, validation) per row, series by series.
    const long long n = total_rows();
    Flags flags(series.size());
    long long g = 0;
    for (std::size_t s = 0; s < series.size(); ++s) {
        const int rows = series[s].row_count();
        flags[s].resize(static_cast<std::size_t>(rows));
        // Example: with n = 10, a = 8 and b = 3, rows 0–7 are flagged for training and rows 7–9
        // for validation, so row 7 is in both. With a = 5 and b = 3, rows 5 and 6 get neither
        // flag.
        for (int r = 0; r < rows; ++r, ++g) flags[s][static_cast<std::size_t>(r)] = {g < a, g >= n - b};
    }

    if (how.order == Row_split::Order::shuffled && !series.empty()) {
        const auto last_series = static_cast<std::uint32_t>(series.size() - 1);
        for (std::size_t s = 0; s < series.size(); ++s) {
            const Data_series& src = series[s];
            if (src.column_count() < 1 || src.row_count() < 1) continue;
            for (int r = 0; r < src.row_count(); ++r) {
                // Each row of a non-empty series swaps its pair with a random row of a randomly
                // drawn series. If the drawn series has no rows or columns, no row is drawn and
                // nothing is swapped, so the later draws depend on the series shapes.
                const std::uint32_t s2 = uniform_int_to(generator, last_series);
                const Data_series& other = series[s2];
                if (other.column_count() < 1 || other.row_count() < 1) continue;
                const std::uint32_t r2 = uniform_int_to(generator, static_cast<std::uint32_t>(other.row_count() - 1));
                std::swap(flags[s][static_cast<std::size_t>(r)], flags[s2][r2]);
            }
        }
    }

    // Sets that Column_order cannot handle are copied row by row, and each output set then sorts
    // its own columns.
    if (!Column_order::can_order(*this)) {
        append_split_rows(*this, flags, how.membership, training, validation);
        training.update_statistics();
        validation.update_statistics();
        training.column_order.reset();
        validation.column_order.reset();
        return;
    }

    // Each set's series k holds the rows r (counted across series) with series_of[r] == k.
    const std::size_t n_rows = static_cast<std::size_t>(n);
    // These map each global row to the index of the output series holding it, or to -1 when the
    // row went to no series. finish passes them, together with the ordering of this set, to
    // set_column_statistics.
    std::vector<std::int32_t> training_of(n_rows, -1), validation_of(n_rows, -1);
    const int cols = column_count();
    std::vector<std::uint32_t> training_rows, validation_rows;
    // Global index of the current series' row 0.
    std::size_t first = 0;
    for (std::size_t s = 0; s < series.size(); ++s) {
        const Data_series& src = series[s];
        const int rows = src.row_count();
        training_rows.clear();
        validation_rows.clear();
        for (int r = 0; r < rows; ++r) {
            const auto [in_training, in_validation] = flags[s][static_cast<std::size_t>(r)];
            const bool every = how.membership == Row_split::Membership::every_row;
            if (every || in_training) training_rows.push_back(static_cast<std::uint32_t>(r));
            if (every || in_validation) validation_rows.push_back(static_cast<std::uint32_t>(r));
        }
        const auto add = [&](Data_set& set, const std::vector<std::uint32_t>& rows_in, std::vector<std::int32_t>& of,
                             bool in_training_set) {
            // Skips the same cases that append_split_rows drops, so both paths give the same
            // series list. Rows of a skipped series keep -1.
            if (cols < 1 || rows_in.empty()) return;
            const auto k = static_cast<std::int32_t>(set.series.size());
            set.series.push_back(gathered_rows(src, rows_in, cols));
            for (std::uint32_t r : rows_in) of[first + r] = k;
            if (how.membership != Row_split::Membership::every_row) return;
            // Every row goes to both sets; a row not flagged for a set weighs 1e-15 there.
            auto& w = set.series.back().weights;
            // gathered_rows copies weights only when the source has them, so the vector is sized
            // here before every weight is written.
            w.resize(rows_in.size());
            for (std::size_t i = 0; i < rows_in.size(); ++i) {
                const auto [in_training, in_validation] = flags[s][rows_in[i]];
                const bool flagged = in_training_set ? in_training : in_validation;
                w[i] = flagged ? (src.weights.empty() ? 1.0 : src.weights[rows_in[i]]) : 1e-15;
            }
        };
        add(training, training_rows, training_of, true);
        add(validation, validation_rows, validation_of, false);
        first += static_cast<std::size_t>(rows);
    }

    // The statistics of both sets come from one order of this set's columns: the given one, or
    // one made here when the two sets hold at least as many rows as this set, so that ordering
    // this set costs no more than sorting both.
    std::shared_ptr<const Column_order> own;
    // Example: in every_row mode each set holds all n rows, 2n ≥ n, so one ordering is made.
    // Flagged rows with a = 3, b = 2 and n = 10 give only 5 rows, so each set sorts its own
    // smaller columns instead.
    if (!sorted && training.total_rows() + validation.total_rows() >= n) {
        own = std::make_shared<Column_order>(*this);
        sorted = own.get();
    }
    const auto finish = [&](Data_set& set, const std::vector<std::int32_t>& of) {
        if (!sorted) {
            set.update_statistics();
            set.column_order.reset();
            return;
        }
        // Series statistics come first because update_row_statistics builds the set-level ones
        // from them.
        for (auto& s : set.series) {
            s.position_statistics = value_statistics_of(s.positions);
            s.weight_statistics = value_statistics_of(s.weights);
        }
        set.update_row_statistics();
        // Column statistics come from the ordering of this set's values, with `of` saying which
        // output series each row went to, so the output columns are not sorted again.
        set_column_statistics(set, *this, *sorted, of);
        set.update_hash();
        // Cleared because `sorted` orders this set's values, not those of the output set.
        set.column_order.reset();
    };
    finish(training, training_of);
    finish(validation, validation_of);
}

}  // namespace math
