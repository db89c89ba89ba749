// A data set from outside, with series of any shape: checked, then given statistics, a hash,
// a row split and an aggregate when accepted. Every statistic must equal what sorting its array
// with the standard library gives, and a split given the set's column order must equal one
// that orders for itself.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "math/data/column_order.hpp"
#include "math/data/data_set.hpp"
#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/expression_parse.hpp"

namespace {
struct Reader {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    // Gives 0 once the input is used up, so every later read still succeeds and the loop in
    // LLVMFuzzerTestOneInput never runs past the data.
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    double value() {
        static const double table[] = {0.0, -0.0, 1.0, -2.5, 3.0, std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                       1e300, 5e-324};
        const std::uint8_t b = byte();
        // Bytes 0 to 9 pick from the table of edge values, bytes 10 to 199 give the integers -90
        // to 99, and any higher byte takes the next eight bytes, lowest first, as the raw bits of
        // a double.
        if (b < 10) return table[b];
        if (b < 200) return static_cast<double>(b) - 100.0;
        std::uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits |= static_cast<std::uint64_t>(byte()) << (8 * k);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A length near base, and now and then another one.
    std::size_t length(std::size_t base) {
        const std::uint8_t b = byte();
        // Most bytes keep base; only bytes from 0xF8 up shift it by -1, 0, +1 or +2 (b & 3 minus
        // one). With base 0 the -1 case returns base, so the size_t never wraps; for example base
        // 5 and byte 0xFB give 7.
        if (b < 0xF8 || (base == 0 && (b & 3) == 0)) return base;
        return base + (b & 3) - 1;
    }
};

std::uint64_t bits(double x) {
    // Compares bit patterns, so a NaN matches a NaN with the same bits, while 0.0 and -0.0 count
    // as different.
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

bool same(const math::Statistics& a, const math::Statistics& b) {
    const double x[] = {a.min, a.max, a.mean, a.median, a.std_dev, a.iq_mean, a.iqr};
    const double y[] = {b.min, b.max, b.mean, b.median, b.std_dev, b.iq_mean, b.iqr};
    // All seven fields of Statistics must match exactly.
    for (int i = 0; i < 7; ++i)
        if (bits(x[i]) != bits(y[i])) return false;
    return true;
}

// The statistics of the finite values sorted by the standard library.
template <class Range>
math::Statistics literal_statistics(const Range& r) {
    std::vector<double> v;
    for (double x : r)
        if (std::isfinite(x)) v.push_back(x);
    std::sort(v.begin(), v.end());
    return math::sorted_value_statistics(v.data(), v.size());
}

// Every series' statistics against the literal ones; the set's columns too where they are
// gathered from every series.
void check_statistics(const math::Data_set& d) {
    for (const auto& s : d.series) {
        if (!same(s.position_statistics, literal_statistics(s.positions))) std::abort();
        if (!same(s.weight_statistics, literal_statistics(s.weights))) std::abort();
        // One statistics entry is required per column.
        if (s.column_statistics.size() != s.columns.cols()) std::abort();
        for (std::size_t j = 0; j < s.columns.cols(); ++j)
            if (!same(s.column_statistics[j], literal_statistics(s.columns[j]))) std::abort();
    }
    // Set-level column statistics are only checked with two or more series whose columns
    // Column_order can order.
    if (d.series.size() < 2 || !math::Column_order::can_order(d)) return;
    for (std::size_t j = 0; j < d.column_statistics.size(); ++j) {
        std::vector<double> all;
        // Concatenates column j of every series in order; literal_statistics then drops the
        // non-finite values.
        for (const auto& s : d.series) all.insert(all.end(), s.columns[j].begin(), s.columns[j].end());
        if (!same(d.column_statistics[j], literal_statistics(all))) std::abort();
    }
}

bool same_sets(const math::Data_set& a, const math::Data_set& b) {
    // Sets match on hash, series count, and set-level and per-series column statistics; the rows
    // themselves are not compared.
    if (a.hash != b.hash || a.series.size() != b.series.size()) return false;
    if (a.column_statistics.size() != b.column_statistics.size()) return false;
    for (std::size_t j = 0; j < a.column_statistics.size(); ++j)
        if (!same(a.column_statistics[j], b.column_statistics[j])) return false;
    for (std::size_t k = 0; k < a.series.size(); ++k)
        for (std::size_t j = 0; j < a.series[k].column_statistics.size(); ++j)
            if (!same(a.series[k].column_statistics[j], b.series[k].column_statistics[j])) return false;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    math::Data_set set;
    // Gives up to 3 series and a base of up to 5 columns.
    const int series = in.byte() % 4;
    const std::size_t columns = in.byte() % 6;
    for (int s = 0; s < series; ++s) {
        math::Data_series d;
        // Now and then enough rows for the radix sorts.
        const std::uint8_t r = in.byte();
        // A byte below 0xF0 gives 0 to 39 rows; higher bytes give 256 plus 16 times the low
        // nibble, for example 0xF3 gives 304.
        const std::size_t rows = r < 0xF0 ? r % 40 : 256 + 16 * (r & 15);
        // Each series and each column may stray from the base by length(), so inputs with
        // mismatched shapes arise; those validate_data refuses end the run early.
        const std::size_t cols = in.length(columns);
        for (std::size_t j = 0; j < cols && j < 8; ++j) {
            kx::aligned_vector<double, 64, 1> c(in.length(rows));
            for (auto& v : c) v = in.value();
            d.columns.add_column(std::move(c));
        }
        const std::uint8_t extra = in.byte();
        if (extra & 1) {
            d.positions.resize(in.length(rows));
            for (auto& v : d.positions) v = in.value();
        }
        if (extra & 2) {
            d.weights.resize(in.length(rows));
            for (auto& v : d.weights) v = in.value();
        }
        set.series.push_back(std::move(d));
    }
    if (!math::validate_data(set).empty()) return 0;

    set.update_statistics();
    check_statistics(set);
    math::Data_set training, validation;
    const long long total = set.total_rows();
    // Each cut is total scaled by a byte over 255, so it stays within 0 and total; for example
    // total 40 and byte 128 give 20.
    const long long a = total * in.byte() / 255, b = total * in.byte() / 255;
    const bool shuffle = in.byte() & 1, every_row = in.byte() & 1;
    set.split_series_rows(a, b, shuffle, training, validation, every_row, false);
    // Both halves of a split of valid data must themselves pass validation.
    if (!math::validate_data(training).empty() || !math::validate_data(validation).empty()) std::abort();
    check_statistics(training);
    check_statistics(validation);
    if (set.column_order) {
        math::Row_split how;
        how.order = shuffle ? math::Row_split::Order::shuffled : math::Row_split::Order::kept;
        how.membership = every_row ? math::Row_split::Membership::every_row : math::Row_split::Membership::flagged_rows;
        math::Data_set given_training, given_validation;
        // The same cuts and options as the first split, but with the set's own column order; the
        // results must equal the first split's.
        set.split_series_rows(a, b, how, given_training, given_validation, set.column_order.get());
        if (!same_sets(training, given_training) || !same_sets(validation, given_validation)) std::abort();
    }

    math::Context ctx;
    // Names x0 upward, one per base column, each bound to its column index.
    for (std::size_t j = 0; j < columns; ++j) ctx.add_variable("x" + std::to_string(j), static_cast<int>(j));
    static const char* const texts[] = {"mean(x0) + std(x1)", "median(x0*x1)", "density()", "iqr(x2) - sum(x0)"};
    const math::Expression e = math::Expression::from_text(texts[in.byte() % 4], ctx);
    for (const math::Data_set* d : {&set, &training}) {
        // Evaluating at row 0 needs a first series with at least one row.
        if (d->series.empty() || d->series[0].row_count() == 0) continue;
        const math::Row_ref ref{&d->series[0], 0};
        // The result is discarded; evaluation only has to complete.
        e.evaluate_at(*d, 0, 0, ref, ctx);
    }
    return 0;
}
