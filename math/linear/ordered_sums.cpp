#include "math/linear/ordered_sums.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <vector>

#include "math/cancel_point.hpp"

namespace math {

namespace {

// Rows taken per pass over the columns: a block of every column stays in the cache while each
// pair of columns is summed over it. Any multiple of 4 gives the same sums.
constexpr std::size_t block_rows = 512;

// The running sums of one pair of columns: s0, s1 in `low` and s2, s3 in `high`.
struct Pair_sums {
    __m128d low = _mm_setzero_pd();
    __m128d high = _mm_setzero_pd();
};

// (s0 + s2) + (s1 + s3).
double combine(const Pair_sums& p) noexcept {
    const __m128d s = _mm_add_pd(p.low, p.high);
    return _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
}

// Adds rows [begin, end) (a multiple of 4 apart) of the products a[r] b[r] to p.
void add_rows(const double* a, const double* b, std::size_t begin, std::size_t end, Pair_sums& p) noexcept {
    __m128d low = p.low, high = p.high;
    for (std::size_t r = begin; r < end; r += 4) {
        low = _mm_add_pd(low, _mm_mul_pd(_mm_loadu_pd(a + r), _mm_loadu_pd(b + r)));
        high = _mm_add_pd(high, _mm_mul_pd(_mm_loadu_pd(a + r + 2), _mm_loadu_pd(b + r + 2)));
    }
    p.low = low;
    p.high = high;
}

// The four pairs (a0, b0), (a0, b1), (a1, b0), (a1, b1) over rows [begin, end) at once: each
// column block is loaded once for two pairs.
void add_rows_2x2(const double* a0, const double* a1, const double* b0, const double* b1, std::size_t begin,
                  std::size_t end, Pair_sums* p) noexcept {
    __m128d l00 = p[0].low, l01 = p[1].low, l10 = p[2].low, l11 = p[3].low;
    __m128d h00 = p[0].high, h01 = p[1].high, h10 = p[2].high, h11 = p[3].high;
    for (std::size_t r = begin; r < end; r += 4) {
        const __m128d x0 = _mm_loadu_pd(a0 + r), x1 = _mm_loadu_pd(a1 + r);
        const __m128d y0 = _mm_loadu_pd(b0 + r), y1 = _mm_loadu_pd(b1 + r);
        l00 = _mm_add_pd(l00, _mm_mul_pd(x0, y0));
        l01 = _mm_add_pd(l01, _mm_mul_pd(x0, y1));
        l10 = _mm_add_pd(l10, _mm_mul_pd(x1, y0));
        l11 = _mm_add_pd(l11, _mm_mul_pd(x1, y1));
        const __m128d u0 = _mm_loadu_pd(a0 + r + 2), u1 = _mm_loadu_pd(a1 + r + 2);
        const __m128d v0 = _mm_loadu_pd(b0 + r + 2), v1 = _mm_loadu_pd(b1 + r + 2);
        h00 = _mm_add_pd(h00, _mm_mul_pd(u0, v0));
        h01 = _mm_add_pd(h01, _mm_mul_pd(u0, v1));
        h10 = _mm_add_pd(h10, _mm_mul_pd(u1, v0));
        h11 = _mm_add_pd(h11, _mm_mul_pd(u1, v1));
    }
    p[0] = {l00, h00};
    p[1] = {l01, h01};
    p[2] = {l10, h10};
    p[3] = {l11, h11};
}

// The rows past the last multiple of 4, one after another.
double add_tail(double s, const double* a, const double* b, std::size_t begin, std::size_t end) noexcept {
    for (std::size_t r = begin; r < end; ++r) s += a[r] * b[r];
    return s;
}

// out[r] += c[0][r] k[0], then += c[1][r] k[1], ... for the N columns, rows [begin, end).
template <std::size_t N>
void add_columns(const double* const* c, const double* k, std::size_t begin, std::size_t end, double* out) noexcept {
    static_assert(N >= 1 && N <= 4);
    const double* c0 = c[0];
    const double* c1 = N > 1 ? c[1] : nullptr;
    const double* c2 = N > 2 ? c[2] : nullptr;
    const double* c3 = N > 3 ? c[3] : nullptr;
    const __m128d k0 = _mm_set1_pd(k[0]);
    const __m128d k1 = _mm_set1_pd(N > 1 ? k[1] : 0.0);
    const __m128d k2 = _mm_set1_pd(N > 2 ? k[2] : 0.0);
    const __m128d k3 = _mm_set1_pd(N > 3 ? k[3] : 0.0);
    const std::size_t pairs = begin + ((end - begin) & ~std::size_t(1));
    std::size_t r = begin;
    for (; r < pairs; r += 2) {
        __m128d s = _mm_add_pd(_mm_loadu_pd(out + r), _mm_mul_pd(_mm_loadu_pd(c0 + r), k0));
        if constexpr (N > 1) s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(c1 + r), k1));
        if constexpr (N > 2) s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(c2 + r), k2));
        if constexpr (N > 3) s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(c3 + r), k3));
        _mm_storeu_pd(out + r, s);
    }
    for (; r < end; ++r)
        for (std::size_t j = 0; j < N; ++j) out[r] += c[j][r] * k[j];
}

}  // namespace

double ordered_dot(const double* a, const double* b, std::size_t n) noexcept {
    const std::size_t q = n & ~std::size_t(3);
    Pair_sums p;
    add_rows(a, b, 0, q, p);
    return add_tail(combine(p), a, b, q, n);
}

void ordered_gram(const double* const* columns, std::size_t count, std::size_t rows, double* out) {
    if (count == 0) return;
    const std::size_t q = rows & ~std::size_t(3);
    // Columns go in pairs; an odd count repeats the last column and drops what that gives.
    const std::size_t tiles = (count + 1) / 2;
    auto column = [&](std::size_t tile, std::size_t k) { return columns[std::min(2 * tile + k, count - 1)]; };
    // Four pairs per tile (ti, tj) with tj <= ti, the tiles of the lower triangle row by row.
    std::vector<Pair_sums> sums(4 * (tiles * (tiles + 1) / 2));
    for (std::size_t begin = 0; begin < q; begin += block_rows) {
        const std::size_t end = std::min(q, begin + block_rows);
        // Many columns make a block long work: a cancelled job ends between two.
        kx::cancel_point();
        Pair_sums* p = sums.data();
        for (std::size_t ti = 0; ti < tiles; ++ti)
            for (std::size_t tj = 0; tj <= ti; ++tj, p += 4)
                add_rows_2x2(column(ti, 0), column(ti, 1), column(tj, 0), column(tj, 1), begin, end, p);
    }
    const Pair_sums* p = sums.data();
    for (std::size_t ti = 0; ti < tiles; ++ti)
        for (std::size_t tj = 0; tj <= ti; ++tj, p += 4)
            for (std::size_t a = 0; a < 2; ++a)
                for (std::size_t b = 0; b < 2; ++b) {
                    const std::size_t i = 2 * ti + a, j = 2 * tj + b;
                    if (i >= count || j >= count || j > i) continue;
                    const double s = add_tail(combine(p[2 * a + b]), columns[i], columns[j], q, rows);
                    out[i + j * count] = s;
                    out[j + i * count] = s;
                }
}

void ordered_combination(const double* const* columns, std::size_t count, std::size_t rows,
                         const double* coefficients, double* out) noexcept {
    // A block of the result stays in the cache while the columns are added in, up to four at a
    // time so that each row's running sum is loaded and stored once per four columns.
    for (std::size_t begin = 0; begin < rows; begin += block_rows) {
        const std::size_t end = std::min(rows, begin + block_rows);
        std::fill(out + begin, out + end, 0.0);
        for (std::size_t j = 0; j < count; j += 4) {
            switch (std::min<std::size_t>(4, count - j)) {
            case 1: add_columns<1>(columns + j, coefficients + j, begin, end, out); break;
            case 2: add_columns<2>(columns + j, coefficients + j, begin, end, out); break;
            case 3: add_columns<3>(columns + j, coefficients + j, begin, end, out); break;
            default: add_columns<4>(columns + j, coefficients + j, begin, end, out); break;
            }
        }
    }
}

std::vector<const double*> column_pointers(const Eigen::Ref<const Eigen::MatrixXd>& a) {
    std::vector<const double*> columns(static_cast<std::size_t>(a.cols()));
    for (Eigen::Index j = 0; j < a.cols(); ++j) columns[static_cast<std::size_t>(j)] = a.col(j).data();
    return columns;
}

Normal_equations ordered_normal_equations(const Eigen::Ref<const Eigen::MatrixXd>& a, const double* b) {
    const Eigen::Index m = a.cols();
    std::vector<const double*> columns = column_pointers(a);
    columns.push_back(b);
    Eigen::MatrixXd gram(m + 1, m + 1);
    ordered_gram(columns.data(), columns.size(), static_cast<std::size_t>(a.rows()), gram.data());
    return {gram.topLeftCorner(m, m), gram.col(m).head(m)};
}

}  // namespace math
