/*
 * Computes the statistics, content hashes and shape checks of data series and sets. When every
 * series has the same shape, update_statistics sorts each column once through a Column_order, then
 * hashes the set and stamps that hash on the order it keeps. Otherwise it sorts each series and
 * each set-level column on its own. The hashes chain SHA-256 digests: one per vector, one per
 * series over its counts and digests, and one for the set over the series hashes. validate_data
 * reports the first shape mismatch it finds.
 */
#include "math/data/data_set.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "math/cancel_point.hpp"
#include "math/data/column_order.hpp"

namespace math {

double Data_series::value(int row, int column) const noexcept {
    // NaN is returned for any cell out of range: a negative index, a column past the count, or a
    // row past either the column's length or row_count.
    if (row < 0 || column < 0 || column >= column_count()) return std::numeric_limits<double>::quiet_NaN();
    const auto& c = columns[static_cast<std::size_t>(column)];
    if (static_cast<std::size_t>(row) >= c.size() || row >= row_count()) return std::numeric_limits<double>::quiet_NaN();
    return c[static_cast<std::size_t>(row)];
}

// The series' positions, weights and every column are each summarised from their own values, with
// a cancel point between columns.
void Data_series::update_statistics() {
    position_statistics = value_statistics_of(positions);
    weight_statistics = value_statistics_of(weights);
    column_statistics.assign(columns.cols(), Statistics{0, 0, 0, 0, 0, 0, 0});
    for (std::size_t j = 0; j < columns.cols(); ++j) {
        kx::cancel_point();
        column_statistics[j] = value_statistics_of(columns[j]);
    }
}

std::string xor_bytes(const std::string& a, const std::string& b) {
    // The result has the longer length, and the shorter string acts as if padded with zero bytes.
    // So "ab" with "c" gives 2 bytes, the second being 'b'.
    std::string r(std::max(a.size(), b.size()), '\0');
    for (std::size_t i = 0; i < a.size(); ++i) r[i] = static_cast<char>(r[i] ^ a[i]);
    for (std::size_t i = 0; i < b.size(); ++i) r[i] = static_cast<char>(r[i] ^ b[i]);
    return r;
}

namespace {
// The digest hashes the raw bytes of doubles, so their layout must be IEEE.
static_assert(std::numeric_limits<double>::is_iec559, "IEEE doubles required");

std::string sha256(const unsigned char* data, std::size_t n) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(data, n, md);
    return std::string(reinterpret_cast<const char*>(md), SHA256_DIGEST_LENGTH);
}

void append_count(std::string& s, std::uint64_t n) {
    // Eight bytes, least significant first, whatever the host: 258 gives 02 01 followed by six
    // zeros.
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}
}  // namespace

std::string vector_digest(const double* values, std::size_t count) {
    // An empty vector gives a fixed 32-character value, the same length as a real digest.
    if (count == 0) return std::string(32, '?');
    // The host is little-endian x86-64, so the in-memory bytes are the little-endian form.
    return sha256(reinterpret_cast<const unsigned char*>(values), count * sizeof(double));
}

// The hash is order-sensitive: SHA-256 over the counts and the per-vector digests in order, so
// swapped columns or two equal columns do not collide with other data (an exclusive or of the
// digests would). It is never archived; it only keys the process-wide value caches.
void Data_series::update_hash() {
    std::string buf;
    // Two 8-byte counts, then 32 bytes per digest for positions, weights and each column.
    buf.reserve(16 + 32 * (2 + columns.cols()));
    append_count(buf, static_cast<std::uint64_t>(columns.cols()));
    // The counts go first, so the shape is part of the hash as well as the values.
    append_count(buf, static_cast<std::uint64_t>(row_count()));
    buf += vector_digest(positions.data(), positions.size());
    buf += vector_digest(weights.data(), weights.size());
    for (std::size_t j = 0; j < columns.cols(); ++j) {
        kx::cancel_point();
        buf += vector_digest(columns[j].data(), columns[j].size());
    }
    hash = sha256(reinterpret_cast<const unsigned char*>(buf.data()), buf.size());
}

long long Data_set::total_rows() const noexcept {
    long long n = 0;
    for (const auto& s : series) n += s.row_count();
    return n;
}

void Data_set::update_hash() {
    // A set without series keeps an empty hash.
    hash.clear();
    if (series.empty()) return;
    std::string buf;
    append_count(buf, static_cast<std::uint64_t>(series.size()));
    for (auto& s : series) {
        // Every series hash is refreshed as a side effect before it is combined.
        s.update_hash();
        buf += s.hash;
    }
    hash = sha256(reinterpret_cast<const unsigned char*>(buf.data()), buf.size());
}

// The set-level statistics of positions and weights, from the series' own: in a set of one
// series, a set-level array equals that series' own vector when the vector holds one value per
// row; its statistics are then already known, and sorting it a second time would only repeat them.
void Data_set::update_row_statistics() {
    // A series vector counts as whole when it is non-empty and holds exactly one value per row.
    const Data_series* only = series.size() == 1 ? &series.front() : nullptr;
    const auto whole = [only](const kx::aligned_vector<double, 64, 1>& v) {
        return only && v.size() == static_cast<std::size_t>(only->row_count()) && !v.empty();
    };
    std::vector<double> scratch;
    scratch.reserve(static_cast<std::size_t>(total_rows()));
    if (only && whole(only->positions)) {
        position_statistics = only->position_statistics;
    } else {
        for (const auto& s : series) {
            const int n = s.row_count();
            for (int i = 0; i < n; ++i)
                scratch.push_back(s.positions.empty() ? static_cast<double>(i) : s.positions[static_cast<std::size_t>(i)]);
        }
        position_statistics = value_statistics(scratch);
    }
    if (only && whole(only->weights)) {
        weight_statistics = only->weight_statistics;
    } else {
        scratch.clear();
        for (const auto& s : series) {
            const int n = s.row_count();
            for (int i = 0; i < n; ++i)
                scratch.push_back(s.weights.empty() ? 1.0 : s.weights[static_cast<std::size_t>(i)]);
        }
        weight_statistics = value_statistics(scratch);
    }
}

void Data_set::update_statistics() {
    // In the sorted path, the series' position and weight statistics are computed here, and their
    // column statistics come from the shared order.
    if (Column_order::can_order(*this)) {
        for (auto& s : series) {
            s.position_statistics = value_statistics_of(s.positions);
            s.weight_statistics = value_statistics_of(s.weights);
        }
        update_row_statistics();
        auto order = std::make_shared<Column_order>(*this);
        // series_of gives each row across series its own series index, so the statistics rebuild
        // this very set. Row counts 2 and 3 give 0, 0, 1, 1, 1.
        std::vector<std::int32_t> series_of(order->total_rows);
        for (std::size_t k = 0; k < series.size(); ++k)
            std::fill_n(series_of.begin() + static_cast<std::ptrdiff_t>(order->series_start[k]), series[k].row_count(),
                        static_cast<std::int32_t>(k));
        set_column_statistics(*this, *this, *order, series_of);
        // The hash is taken after the statistics and stamped on the order, tying the order to the
        // data it was built from.
        update_hash();
        order->hash = hash;
        column_order = std::move(order);
        return;
    }

    // Series that disagree in shape: each series and each set-level column sorted on its own.
    column_order.reset();
    for (auto& s : series) s.update_statistics();
    update_row_statistics();
    const Data_series* only = series.size() == 1 ? &series.front() : nullptr;
    std::vector<double> scratch;
    const int cols = column_count();
    column_statistics.assign(static_cast<std::size_t>(cols), Statistics{0, 0, 0, 0, 0, 0, 0});
    for (int j = 0; j < cols; ++j) {
        kx::cancel_point();
        const auto& only_column = only ? &only->columns[static_cast<std::size_t>(j)] : nullptr;
        // A single series with a whole, non-empty column already has this column's statistics.
        if (only_column && only_column->size() == static_cast<std::size_t>(only->row_count()) && !only_column->empty()) {
            column_statistics[static_cast<std::size_t>(j)] = only->column_statistics[static_cast<std::size_t>(j)];
            continue;
        }
        scratch.clear();
        for (const auto& s : series) {
            const int n = s.row_count();
            // A series without column j adds one NaN per row, so every series still contributes
            // row_count values.
            if (j < s.column_count()) {
                const auto& c = s.columns[static_cast<std::size_t>(j)];
                scratch.insert(scratch.end(), c.begin(), c.begin() + n);
            } else {
                scratch.insert(scratch.end(), static_cast<std::size_t>(n), std::numeric_limits<double>::quiet_NaN());
            }
        }
        column_statistics[static_cast<std::size_t>(j)] = value_statistics(scratch);
    }
    update_hash();
}

std::string validate_data(const Data_set& data) {
    // An empty string means every series matched. Columns are compared with the first column's
    // length, and positions and weights may be empty or must match that length.
    const int cols = data.column_count();
    for (std::size_t k = 0; k < data.series.size(); ++k) {
        const Data_series& s = data.series[k];
        const std::string where = "series " + std::to_string(k);
        if (s.column_count() != cols) return where + " has another column count than the first series";
        const std::size_t rows = s.columns.rows();
        for (std::size_t j = 0; j < s.columns.cols(); ++j)
            if (s.columns[j].size() != rows) return where + " has columns of different lengths";
        if (!s.positions.empty() && s.positions.size() != rows) return where + " has positions of another length";
        if (!s.weights.empty() && s.weights.size() != rows) return where + " has weights of another length";
    }
    return std::string();
}

}  // namespace math
