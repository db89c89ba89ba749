/*
 * Computes and applies fills for the non-finite cells of one column of a data set.
 * build_fill_records runs the chosen method on each series and returns (series, row, value)
 * records without touching the data. apply_fill_records then writes them after bounds checks,
 * except for row dropping, which deletes rows directly. The least-squares method fits a design
 * from build_design_matrix by an SVD of the normal equations and predicts only the missing rows.
 */
#include "math/data/missing_values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "math/cancel_point.hpp"
#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/linear/ordered_sums.hpp"

namespace math {

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// NaN and both infinities count as missing, so infinite cells are filled too.
bool missing(double v) noexcept { return !std::isfinite(v); }

// Records of the methods that depend on one series at a time.
void interpolate(const Data_series& s, int si, int column, Fill_records& out) {
    const int rows = s.row_count();
    // Nearest finite row before r (searching down to row 1, else 0), and after r (searching up
    // to row rows - 2, else rows - 1), kept as running indices so that long gaps stay linear.
    std::vector<int> after(static_cast<std::size_t>(std::max(rows, 0)));
    int next = rows - 1;
    for (int r = rows - 1; r >= 0; --r) {
        after[static_cast<std::size_t>(r)] = next;
        // The last row is never taken as `next` here, but it is the default, so after[r] is the
        // first finite row in r+1..rows-2, else rows-1.
        if (r <= rows - 2 && !missing(s.value(r, column))) next = r;
    }
    // The last finite row from 1 up to r-1, else 0.
    int before = 0;
    for (int r = 0; r < rows; ++r) {
        if (missing(s.value(r, column))) {
            const int i = before, j = after[static_cast<std::size_t>(r)];
            const double vi = s.value(i, column), vj = s.value(j, column);
            double v = nan_value;
            // Both ends must be finite, so a gap touching the first or last row is not
            // extrapolated. Example: for [1, NaN, NaN, 4, 5], rows 1 and 2 get i = 0 and j = 3, so
            // t is 1/3 and 2/3 and the fills are 2 and 3.
            if (0 <= i && i < j && j < rows && !missing(vi) && !missing(vj)) {
                const double t = static_cast<double>(r - i) / static_cast<double>(j - i);
                v = vi + t * (vj - vi);
            }
            // A gap that cannot be bridged still gets a record of NaN, so an infinite cell there
            // becomes NaN.
            out.push_back({si, r, v});
        } else if (r >= 1) {
            before = r;
        }
    }
}

void nearest_row(const Data_set& data, const Data_series& s, int si, int column, Fill_records& out) {
    const int rows = s.row_count();
    const int k_columns = data.column_count();
    std::vector<int> candidates;
    for (int k = 0; k < rows; ++k)
        if (!missing(s.value(k, column))) candidates.push_back(k);
    // Differences are scaled by the set's interquartile range of each column. A column without set
    // statistics gets 0.
    std::vector<double> iqr(static_cast<std::size_t>(std::max(k_columns, 0)), 0.0);
    for (int c = 0; c < k_columns; ++c)
        if (static_cast<std::size_t>(c) < data.column_statistics.size()) iqr[static_cast<std::size_t>(c)] = data.column_statistics[static_cast<std::size_t>(c)].iqr;

    // Each missing value is compared with every candidate row, column by column.
    const auto missing_rows = static_cast<std::uint64_t>(rows) - candidates.size();
    // The estimate is missing rows × candidate rows × columns, the most comparisons the loop can
    // make.
    kx::heavy_work_ahead(missing_rows * candidates.size() * static_cast<std::uint64_t>(std::max(k_columns, 1)));

    for (int r = 0; r < rows; ++r) {
        if (!missing(s.value(r, column))) continue;
        kx::cancel_point();
        int best = -1;
        double best_distance = infinity;
        for (int k : candidates) {
            double distance = 0.0;
            // Column 0 and the filled column take no part in the distance.
            for (int c = 1; c < k_columns && distance < best_distance; ++c) {
                if (c == column) continue;
                const double a = s.value(r, c), b = s.value(k, c);
                const bool na = std::isnan(a), nb = std::isnan(b);
                // Cells that are missing in both rows, or equal, add nothing. A NaN in only one
                // row rules the candidate out.
                if ((na && nb) || a == b) continue;
                if (na != nb) {
                    distance = infinity;
                    break;
                }
                // A difference of one iqr adds log 2 ≈ 0.69. Any difference over a zero iqr, or
                // involving an infinite cell, makes the distance infinite, which also rules the
                // candidate out.
                distance += std::log(1.0 + std::abs(a - b) / iqr[static_cast<std::size_t>(c)]);
            }
            // Terms are never negative, so a partial sum at or above the best cannot win.
            if (std::isfinite(distance) && distance < best_distance) {
                best = k;
                best_distance = distance;
            }
        }
        // Only a strictly smaller distance wins, so ties keep the earlier row. A row with no
        // finite distance to any candidate gets no record and stays missing.
        if (best >= 0) out.push_back({si, r, s.value(best, column)});
    }
}

void series_constant(const Data_series& s, int si, int column, bool median, Fill_records& out) {
    Statistics st{0, 0, 0, 0, 0, 0, 0};
    // Uses the series' stored statistics as they stand. Without an entry for the column, the fill
    // is 0.
    if (column >= 0 && static_cast<std::size_t>(column) < s.column_statistics.size())
        st = s.column_statistics[static_cast<std::size_t>(column)];
    const double v = median ? st.median : st.iq_mean;
    for (int r = 0; r < s.row_count(); ++r)
        if (missing(s.value(r, column))) out.push_back({si, r, v});
}

void carry_forward(const Data_series& s, int si, int column, Fill_records& out) {
    const int rows = s.row_count();
    if (rows < 2) return;
    for (int r = 1; r < rows; ++r) {
        const double before = s.value(r - 1, column);
        // A fill starts only at a missing cell whose predecessor is finite, so missing cells at
        // the start of the series get no record.
        if (!missing(s.value(r, column)) || missing(before)) continue;
        int c = r;
        for (; c < rows && missing(s.value(c, column)); ++c) out.push_back({si, c, before});
        // Row c is finite or past the end, so continuing from c + 1 skips nothing.
        r = c;
    }
}

void least_squares(const Data_set& data, const Data_series& s, int si, int column, Fill_records& out) {
    const int rows = s.row_count();
    if (rows <= 0) return;
    const Eigen::MatrixXd x0 = build_design_matrix(s, column, data.column_count());
    Eigen::VectorXd y0(rows);
    for (int r = 0; r < rows; ++r) y0[r] = s.value(r, column);

    Eigen::MatrixXd x = x0;
    Eigen::VectorXd y = y0;
    int kept = rows;
    // An unusable row is replaced by the last kept row, and r is not advanced, so the moved row is
    // checked too. The fit's row order therefore differs from the series order.
    for (int r = 0; r < kept;) {
        if (missing(y[r]) || !x.row(r).allFinite()) {
            --kept;
            x.row(r) = x.row(kept);
            y[r] = y[kept];
        } else {
            ++r;
        }
    }
    // Every row usable means no target is missing, so there is nothing to fill.
    if (kept == rows) return;
    // X^T X and X^T y over the kept rows, as the Gram matrix of [X y]. It grows with the square
    // of the column count: past 2^29 entries it is refused as out of memory, as the least-squares
    // solver refuses its buffers.
    const Eigen::Index m = x.cols();
    const auto order = static_cast<std::size_t>(m + 1);
    // Comparing with 2^29 / order avoids forming order² in size_t: order 23170 (536,848,900
    // entries) passes, while 23171 is refused.
    if (order > (std::size_t(1) << 29) / order) throw std::bad_alloc();
    // The product takes a row per column pair, the decomposition some sweeps of m^3.
    kx::heavy_work_ahead(static_cast<std::uint64_t>(kept) * order * order / 2 + 16 * std::uint64_t{order} * order * order);
    const auto [normal, moment] = ordered_normal_equations(x.topRows(kept), y.data());
    kx::cancel_point();
    if (!normal.allFinite() || !moment.allFinite()) {
        // Products beyond the double range leave no finite fit (and the SVD of a matrix that is
        // not finite undefined): the missing values stay missing.
        for (int r = 0; r < rows; ++r)
            if (missing(y0[r])) out.push_back({si, r, nan_value});
        return;
    }
    // The SVD of X^T X gives the minimum-norm solution when predictors are collinear: beta is
    // V S^-1 U^T X^T y over the singular values above the decomposition's rank threshold.
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(normal, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::Index rank = svd.rank();
    const Eigen::MatrixXd& u = svd.matrixU();
    std::vector<double> scaled(static_cast<std::size_t>(rank));
    // Only the first rank singular values are divided by, so near-zero ones cannot inflate the
    // coefficients.
    for (Eigen::Index k = 0; k < rank; ++k)
        scaled[static_cast<std::size_t>(k)] =
            ordered_dot(u.col(k).data(), moment.data(), static_cast<std::size_t>(m)) / svd.singularValues()[k];
    const std::vector<const double*> v_columns = column_pointers(svd.matrixV().leftCols(rank));
    Eigen::VectorXd beta(m);
    ordered_combination(v_columns.data(), v_columns.size(), static_cast<std::size_t>(m), scaled.data(), beta.data());

    const std::vector<const double*> x0_columns = column_pointers(x0);
    Eigen::VectorXd p(rows);
    // Predicts with x0, which is in series order, so p[r] belongs to row r. The design's columns
    // are finite wherever the target is missing.
    ordered_combination(x0_columns.data(), x0_columns.size(), static_cast<std::size_t>(rows), beta.data(), p.data());
    for (int r = 0; r < rows; ++r)
        if (missing(y0[r])) out.push_back({si, r, p[r]});
}

void drop_rows(const Context& context, Data_set& data, int column) {
    const int history = std::max<int>(context.history_rows, 0);
    // Goes from the last series so that erasing one does not shift those still to be visited.
    for (std::size_t si = data.series.size(); si-- > 0;) {
        Data_series& s = data.series[si];
        const int rows = s.row_count();
        std::vector<char> drop(static_cast<std::size_t>(std::max(rows, 0)), 0);
        bool any = false;
        // Rows before context.history_rows are kept even when their cell is missing.
        for (int r = history; r < rows; ++r)
            if (missing(s.value(r, column))) {
                drop[static_cast<std::size_t>(r)] = 1;
                any = true;
            }
        if (any) {
            // One compacting pass per vector deletes the marked rows, later rows moving down.
            auto compact = [&drop](auto& v) {
                std::size_t to = 0;
                for (std::size_t from = 0; from < v.size(); ++from)
                    if (from >= drop.size() || !drop[from]) v[to++] = v[from];
                v.resize(to);
            };
            if (!s.positions.empty()) compact(s.positions);
            if (!s.weights.empty()) compact(s.weights);
            for (auto& c : s.columns.columns()) compact(c);
        }
        // A series left with no rows, or that had none, is removed, and later series move down one
        // index.
        if (s.columns.cols() == 0 || s.columns[0].empty())
            data.series.erase(data.series.begin() + static_cast<std::ptrdiff_t>(si));
    }
}

}  // namespace

Eigen::MatrixXd build_design_matrix(const Data_series& series, int column, int column_count) {
    const int rows = series.row_count();
    // Data column 0 is never used. Each other column is written into slot `used` and kept only if
    // it is finite in every row where the target is missing; otherwise the next column overwrites
    // that slot. Example: four columns with target 2 give at most [1, c1, c3].
    const int capacity = std::max(column_count, 1);
    Eigen::MatrixXd x(rows, capacity);
    x.col(0).setOnes();
    int used = 1;
    for (int c = 1; c < series.column_count() && used < capacity; ++c) {
        if (c == column) continue;
        bool usable = true;
        for (int r = 0; r < rows; ++r) {
            const double v = series.value(r, c);
            x(r, used) = v;
            if (missing(v) && missing(series.value(r, column))) usable = false;
        }
        if (usable) ++used;
    }
    // Cuts off the unused trailing slots.
    x.conservativeResize(rows, used);
    return x;
}

Fill_records build_fill_records(const Data_set& data, int column, int method) {
    Fill_records out;
    // Numbers outside 0–7 give no records.
    if (method < FILL_DROP_ROWS || method >= FILL_NONE) return out;
    for (std::size_t i = 0; i < data.series.size(); ++i) {
        const Data_series& s = data.series[i];
        const int si = static_cast<int>(i);
        switch (method) {
        case FILL_DROP_ROWS:
        case FILL_ZERO:
            for (int r = 0; r < s.row_count(); ++r)
                if (missing(s.value(r, column))) out.push_back({si, r, method == FILL_ZERO ? 0.0 : nan_value});
            break;
        case FILL_INTERPOLATE: interpolate(s, si, column, out); break;
        case FILL_NEAREST_ROW: nearest_row(data, s, si, column, out); break;
        case FILL_IQ_MEAN: series_constant(s, si, column, false, out); break;
        case FILL_MEDIAN: series_constant(s, si, column, true, out); break;
        case FILL_CARRY_FORWARD: carry_forward(s, si, column, out); break;
        case FILL_LEAST_SQUARES: least_squares(data, s, si, column, out); break;
        default: break;
        }
    }
    return out;
}

void apply_fill_records(const Context& context, Data_set& data, int column, int method, const Fill_records& records) {
    if (method == FILL_NONE) return;
    if (method == FILL_DROP_ROWS) {
        drop_rows(context, data, column);
        return;
    }
    for (const Fill_record& f : records) {
        // Records that do not fit the data, by series, column or row, are skipped.
        if (f.series < 0 || static_cast<std::size_t>(f.series) >= data.series.size()) continue;
        Data_series& s = data.series[static_cast<std::size_t>(f.series)];
        if (column < 0 || column >= s.column_count()) continue;
        auto& c = s.columns[static_cast<std::size_t>(column)];
        if (f.row < 0 || static_cast<std::size_t>(f.row) >= c.size()) continue;
        c[static_cast<std::size_t>(f.row)] = f.value;
    }
}

void fill_missing_values(const Context& context, Data_set& data, int column, int method) {
    // All records are built before any is written, so no method reads a value filled during the
    // same call.
    const Fill_records records = build_fill_records(data, column, method);
    apply_fill_records(context, data, column, method, records);
}

}  // namespace math
