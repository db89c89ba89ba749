/*
 * Sorts each column's rows once across all series, and derives column statistics from that order.
 * The constructor lays the series end to end and lets a radix row sorter order each column, noting
 * columns that hold both zeros. set_column_statistics then walks each column's ascending rows and
 * routes each value to its target series through series_of. Each list therefore arrives already
 * sorted and needs no second sort. Both-zero columns are instead computed directly from the
 * values. A cancel point before each column lets a cancelled job stop between columns.
 */
#include "math/data/column_order.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "math/cancel_point.hpp"
#include "math/data/data_set.hpp"
#include "math/data/radix_order.hpp"

namespace math {

namespace {

// Column j of every series one after the other: the series' own values when there is one
// series, otherwise gathered into flat.
const double* column_values(const Data_set& data, std::size_t j, std::vector<double>& flat) {
    // One series gives its own column with no copy. Otherwise the columns are laid end to end in
    // flat in series order, so a row number across series indexes the result. The pointer stays
    // valid only until flat is next reused.
    if (data.series.size() == 1) return data.series.front().columns[j].data();
    flat.resize(static_cast<std::size_t>(data.total_rows()));
    std::size_t at = 0;
    for (const auto& s : data.series) {
        const auto& c = s.columns[j];
        // An empty column's data() may be null, so it is not passed to memcpy.
        if (!c.empty()) std::memcpy(flat.data() + at, c.data(), c.size() * sizeof(double));
        at += c.size();
    }
    return flat.data();
}

}  // namespace

bool Column_order::can_order(const Data_set& data) noexcept {
    const std::size_t cols = static_cast<std::size_t>(data.column_count());
    std::size_t rows = 0;
    for (const auto& s : data.series) {
        // Every series must have the set's column count, and every column must hold exactly
        // row_count values. Row numbers are stored as uint32, so the total must stay below its
        // maximum.
        if (s.columns.cols() != cols) return false;
        const std::size_t n = static_cast<std::size_t>(s.row_count());
        for (const auto& c : s.columns.columns())
            if (c.size() != n) return false;
        rows += n;
    }
    return rows < std::numeric_limits<std::uint32_t>::max();
}

Column_order::Column_order(const Data_set& data) {
    for (const auto& s : data.series) {
        // Row counts 3 and 4 give starts 0 and 3 and a total of 7.
        series_start.push_back(total_rows);
        total_rows += static_cast<std::size_t>(s.row_count());
    }
    const std::size_t cols = static_cast<std::size_t>(data.column_count());
    rows.resize(cols);
    both_zeros.resize(cols);
    radix::Row_sorter sorter;
    std::vector<double> flat;
    for (std::size_t j = 0; j < cols; ++j) {
        kx::cancel_point();
        // order_rows fills rows[j] and reports whether the column holds both zeros.
        both_zeros[j] = sorter.order_rows(column_values(data, j, flat), total_rows, rows[j]);
    }
}

void set_column_statistics(Data_set& set, const Data_set& ordered, const Column_order& order,
                           const std::vector<std::int32_t>& series_of) {
    const Statistics zero{0, 0, 0, 0, 0, 0, 0};
    const std::size_t cols = static_cast<std::size_t>(set.column_count());
    const std::size_t count = set.series.size();
    set.column_statistics.assign(cols, zero);
    for (auto& s : set.series) s.column_statistics.assign(s.columns.cols(), zero);
    // A set of one series with rows has that series' statistics, as update_statistics gives it.
    const bool one = count == 1 && set.series.front().row_count() > 0;

    // Every row of the ordered data in the one series of the set: its lists are the order's own.
    const bool whole = count == 1 && set.total_rows() == static_cast<long long>(order.total_rows);
    // Per-series lists are needed only when the order's lists cannot be used directly.
    std::vector<std::vector<double>> lists(whole ? 0 : count);
    std::vector<double> flat;
    std::vector<double> all;
    for (std::size_t j = 0; j < cols; ++j) {
        kx::cancel_point();
        // For these columns the order is not used, and each series is computed from its own
        // values.
        if (order.both_zeros[j]) {
            // Which zero lands where depends on how the values are sorted: they are sorted as
            // update_statistics sorts them.
            for (auto& s : set.series) s.column_statistics[j] = value_statistics_of(s.columns[j]);
            if (one) {
                set.column_statistics[j] = set.series.front().column_statistics[j];
            } else {
                all.clear();
                for (const auto& s : set.series) all.insert(all.end(), s.columns[j].begin(), s.columns[j].end());
                set.column_statistics[j] = value_statistics(all);
            }
            continue;
        }
        const double* values = column_values(ordered, j, flat);
        const std::vector<std::uint32_t>& rows = order.rows[j];
        // The values are read through the ascending row list without copying them.
        if (whole) {
            const std::uint32_t* in_order = rows.data();
            set.series.front().column_statistics[j] =
                ascending_value_statistics([values, in_order](std::size_t i) { return values[in_order[i]]; }, rows.size());
            set.column_statistics[j] = set.series.front().column_statistics[j];
            continue;
        }
        for (std::size_t k = 0; k < count; ++k) {
            lists[k].clear();
            lists[k].reserve(static_cast<std::size_t>(set.series[k].row_count()));
        }
        all.clear();
        // Ascending rows pushed into per-series lists keep each list sorted. Example: ascending
        // rows 5, 2, 7 with series_of 1, 0, 1 give series 1 the values of rows 5 and 7, in that
        // order. Rows marked -1 belong to no series.
        for (const std::uint32_t r : rows) {
            const std::int32_t k = series_of[r];
            if (k < 0) continue;
            lists[static_cast<std::size_t>(k)].push_back(values[r]);
            // The set-level list is needed only when the set's statistics differ from its single
            // series'.
            if (!one) all.push_back(values[r]);
        }
        for (std::size_t k = 0; k < count; ++k)
            set.series[k].column_statistics[j] = sorted_value_statistics(lists[k].data(), lists[k].size());
        set.column_statistics[j] =
            one ? set.series.front().column_statistics[j] : sorted_value_statistics(all.data(), all.size());
    }
}

}  // namespace math
