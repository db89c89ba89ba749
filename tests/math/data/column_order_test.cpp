// The one-sort statistics against the literal ones: every statistic of random arrays and data
// sets (NaN, infinities, signed zeros, ties, sorted runs) bit for bit as sorting each array
// with the standard library gives them, and the row order of equal values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "math/data/column_order.hpp"
#include "math/data/data_set.hpp"
#include "math/data/radix_order.hpp"

using namespace math;

namespace {

// Non-finite values used to build the test arrays; the trailing underscore keeps the name apart
// from std::nan.
const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// The statistics as they were computed before: a copy without non-finite values, std::sort.
Statistics literal_statistics(std::vector<double> v) {
    // Non-finite values are removed before sorting, so an array of only NaN and infinities passes
    // zero values on.
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    std::sort(v.begin(), v.end());
    // sorted_value_statistics gets an ascending array here, so any difference from
    // value_statistics comes from that function's own sort.
    return sorted_value_statistics(v.data(), v.size());
}

// Compares values by their bits. This tells -0.0 from +0.0, and treats two NaN with the same
// pattern as equal, where == would not.
std::uint64_t bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

void expect_same(const Statistics& got, const Statistics& want, const std::string& what) {
    // The seven statistics in a fixed order; the index in a failure message refers to it, so
    // statistic 3 is the median.
    const double g[] = {got.min, got.max, got.mean, got.median, got.std_dev, got.iq_mean, got.iqr};
    const double w[] = {want.min, want.max, want.mean, want.median, want.std_dev, want.iq_mean, want.iqr};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(bits(g[i]), bits(w[i])) << what << ", statistic " << i;
}

// Arrays of the given kind: 0 spread, 1 few values, 2 zeros of one sign and others, 3 zeros of
// both signs, 4 ascending, 5 with NaN and infinities.
std::vector<double> values(std::mt19937_64& g, int kind, std::size_t n) {
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    std::vector<double> v(n);
    for (double& x : v) {
        switch (kind) {
        // Values up to 1000 scaled by powers of two from 2^-20 to 2^19, so they span about forty
        // exponents.
        case 0: x = u(g) * std::ldexp(1.0, static_cast<int>(g() % 40) - 20); break;
        // Only the integers -2 to 2, so nearly every value has ties.
        case 1: x = static_cast<double>(g() % 5) - 2.0; break;
        // About two thirds of the values are -0.0, with no +0.0 unless the uniform draw gives it.
        case 2: x = g() % 3 ? -0.0 : u(g); break;
        case 3: x = g() % 3 ? (g() % 2 ? 0.0 : -0.0) : u(g); break;
        // The element's own index times 0.5, so the array is already ascending: 0, 0.5, 1 and so
        // on.
        case 4: x = static_cast<double>(&x - v.data()) * 0.5; break;
        // About a quarter of the values are non-finite: half of those are NaN, and the rest are
        // split between +inf and -inf.
        default: x = g() % 4 ? u(g) : (g() % 2 ? nan_ : (g() % 2 ? inf : -inf)); break;
        }
    }
    return v;
}

}  // namespace

TEST(ColumnOrder, ValueStatisticsMatchTheLiteralSort) {
    // A fixed seed, so each run tests the same arrays. Sizes 255 to 257 sit on both sides of 256,
    // and 0 covers the empty array.
    std::mt19937_64 g(46);
    for (int kind = 0; kind < 6; ++kind)
        for (std::size_t n : {0u, 1u, 2u, 3u, 5u, 255u, 256u, 257u, 1000u, 5000u}) {
            const std::vector<double> v = values(g, kind, n);
            expect_same(value_statistics(v), literal_statistics(v), "kind " + std::to_string(kind) + " n " + std::to_string(n));
        }
}

TEST(ColumnOrder, RowsOfFiniteValuesAscendingWithEqualValuesInRowOrder) {
    std::mt19937_64 g(7);
    for (int kind = 0; kind < 6; ++kind)
        for (std::size_t n : {0u, 1u, 4u, 300u, 3000u}) {
            const std::vector<double> v = values(g, kind, n);
            std::vector<std::uint32_t> rows;
            // order_rows fills rows with the indices of the finite values in value order and
            // returns whether both zeros occur; that result must match has_both_zeros.
            const bool both = radix::Row_sorter().order_rows(v.data(), v.size(), rows);
            std::vector<std::uint32_t> want;
            for (std::uint32_t r = 0; r < v.size(); ++r)
                if (std::isfinite(v[r])) want.push_back(r);
            // -0.0 before +0.0, then equal values by row.
            std::stable_sort(want.begin(), want.end(), [&v](std::uint32_t a, std::uint32_t b) {
                return v[a] < v[b] || (v[a] == 0.0 && v[b] == 0.0 && std::signbit(v[a]) && !std::signbit(v[b]));
            });
            EXPECT_EQ(rows, want) << kind << ' ' << n;
            EXPECT_EQ(both, radix::has_both_zeros(v.data(), v.size())) << kind << ' ' << n;
        }
}

TEST(ColumnOrder, SetStatisticsMatchEachArraySortedOnItsOwn) {
    std::mt19937_64 g(11);
    for (int trial = 0; trial < 40; ++trial) {
        Data_set d;
        // One to three series. About a quarter of them have no rows; the others have up to 599.
        const int series = 1 + static_cast<int>(g() % 3);
        for (int k = 0; k < series; ++k) {
            const std::size_t rows = g() % 4 == 0 ? 0 : g() % 600;
            Data_series s;
            for (int j = 0; j < 4; ++j) {
                // Columns 0 to 2 use kinds 0 to 2, and column 3 uses a random kind, which can add
                // NaN and infinities.
                const std::vector<double> c = values(g, j == 3 ? static_cast<int>(g() % 6) : j, rows);
                s.columns.add_column(kx::aligned_vector<double, 64, 1>(c.begin(), c.end()));
            }
            s.column_statistics.resize(4);
            d.series.push_back(std::move(s));
        }
        // All series here have four columns, so ordering is possible. After update_statistics the
        // set holds an order tagged with the set's own hash.
        ASSERT_TRUE(Column_order::can_order(d));
        d.update_statistics();
        ASSERT_TRUE(d.column_order);
        EXPECT_EQ(d.column_order->hash, d.hash);
        for (int j = 0; j < 4; ++j) {
            std::vector<double> all;
            for (const auto& s : d.series) {
                const auto& c = s.columns[static_cast<std::size_t>(j)];
                expect_same(s.column_statistics[static_cast<std::size_t>(j)], literal_statistics({c.begin(), c.end()}),
                            "series column " + std::to_string(j));
                all.insert(all.end(), c.begin(), c.end());
            }
            // The set-wide statistics are compared with the pooled values only when the set is not
            // made of a single non-empty series.
            const bool one = d.series.size() == 1 && d.series[0].row_count() > 0;
            if (!one)
                expect_same(d.column_statistics[static_cast<std::size_t>(j)], literal_statistics(all),
                            "set column " + std::to_string(j));
        }
    }
}

TEST(ColumnOrder, SeriesOfDifferentShapesAreNotOrdered) {
    Data_set d;
    // Three rows of two columns next to two rows of one column: the column counts differ, so no
    // order is built.
    d.series.emplace_back(3, 2);
    d.series.emplace_back(2, 1);
    EXPECT_FALSE(Column_order::can_order(d));
    d.update_statistics();
    EXPECT_FALSE(d.column_order);
    // Same column count, but the first column gets a third value while the second keeps two;
    // lengths that differ inside one series also block ordering.
    d.series[1] = Data_series(2, 2);
    d.series[1].columns[0].push_back(1.0);
    EXPECT_FALSE(Column_order::can_order(d));
}

namespace {

// Values that sort awkwardly: both zeros, the smallest and largest magnitudes, denormals,
// infinities, NaN of either sign and with a payload, and values that differ in the last bit.
std::vector<double> awkward_pool(std::mt19937_64& g) {
    const double lim_max = std::numeric_limits<double>::max();
    const double lim_min = std::numeric_limits<double>::min();
    const double denorm = std::numeric_limits<double>::denorm_min();
    double payload_nan;
    const std::uint64_t payload_bits = 0xFFF8000000000123ull;
    std::memcpy(&payload_nan, &payload_bits, sizeof payload_nan);
    std::vector<double> pool = {0.0,     -0.0,     denorm,  -denorm,          lim_min, -lim_min,
                                lim_max, -lim_max, inf,     -inf,             nan_,    -nan_,
                                payload_nan, 1.0,  -1.0,    std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0),
                                std::nextafter(-1.0, 0.0)};
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 24; ++i) {
        pool.push_back(u(g) * std::ldexp(1.0, static_cast<int>(g() % 2100) - 1075));  // denormal to huge
        // Multiples of the smallest denormal from -3 to 3 times, which include zero.
        pool.push_back(static_cast<double>(static_cast<std::int64_t>(g() % 7) - 3) * denorm);
    }
    return pool;
}

// An array of n values drawn from the pool, from a handful of its values (many ties), or spread.
std::vector<double> awkward_values(std::mt19937_64& g, const std::vector<double>& pool, std::size_t n) {
    std::vector<double> few;
    for (int i = 0; i < 4; ++i) few.push_back(pool[g() % pool.size()]);
    std::uniform_real_distribution<double> u(-1e6, 1e6);
    // One of the three kinds of array described above is chosen for the whole array.
    const int mix = static_cast<int>(g() % 3);
    std::vector<double> v(n);
    for (double& x : v) {
        if (mix == 0) x = pool[g() % pool.size()];
        else if (mix == 1) x = few[g() % few.size()];
        else x = g() % 4 ? u(g) : pool[g() % pool.size()];
    }
    return v;
}

// The finite values' rows ordered by a plain comparison sort: ascending value, -0.0 before +0.0,
// equal values by row.
std::vector<std::uint32_t> reference_rows(const std::vector<double>& v) {
    std::vector<std::uint32_t> rows;
    for (std::uint32_t r = 0; r < v.size(); ++r)
        if (std::isfinite(v[r])) rows.push_back(r);
    std::sort(rows.begin(), rows.end(), [&v](std::uint32_t a, std::uint32_t b) {
        if (v[a] < v[b]) return true;
        if (v[b] < v[a]) return false;
        // Values that compare equal but differ in sign can only be the two zeros, and -0.0 goes
        // first. Any other tie goes by row, so the order is total and std::sort needs no stable
        // variant.
        if (std::signbit(v[a]) != std::signbit(v[b])) return std::signbit(v[a]);
        return a < b;
    });
    return rows;
}

std::vector<std::uint64_t> bits_of(const std::vector<double>& v) {
    std::vector<std::uint64_t> out;
    for (double x : v) out.push_back(bits(x));
    return out;
}

}  // namespace

TEST(ColumnOrder, RandomArraysOrderAsAComparisonSortDoes) {
    std::mt19937_64 g(4646);
    const std::vector<double> pool = awkward_pool(g);
    for (int trial = 0; trial < 600; ++trial) {
        static const std::size_t sizes[] = {0, 1, 2, 7, 255, 256, 257, 1000, 4099};
        // Every fifth trial takes one of the fixed sizes near 256 and 4096; the others take a
        // random size below 3000.
        const std::size_t n = trial % 5 == 0 ? sizes[g() % 9] : g() % 3000;
        const std::vector<double> v = awkward_values(g, pool, n);
        const std::string what = "trial " + std::to_string(trial) + " n " + std::to_string(n);

        std::vector<std::uint32_t> rows;
        const bool both = radix::Row_sorter().order_rows(v.data(), v.size(), rows);
        EXPECT_EQ(rows, reference_rows(v)) << what;
        EXPECT_EQ(both, radix::has_both_zeros(v.data(), v.size())) << what;

        std::vector<double> finite;
        for (double x : v)
            if (std::isfinite(x)) finite.push_back(x);
        // The radix sort of finite values: the comparison order with -0.0 first, bit for bit.
        std::vector<double> by_radix = finite, by_rows;
        // sort_values sorts the copy of the finite values in place. Reading the original array
        // through rows must give the same bits in the same order.
        radix::sort_values(by_radix);
        for (std::uint32_t r : rows) by_rows.push_back(v[r]);
        EXPECT_EQ(bits_of(by_radix), bits_of(by_rows)) << what;
        // The statistics' sort: exactly what the standard library's sort leaves, zeros included.
        std::vector<double> mine = finite, standard = finite;
        sort_finite_values(mine);
        std::sort(standard.begin(), standard.end());
        EXPECT_EQ(bits_of(mine), bits_of(standard)) << what;
        expect_same(value_statistics(v), literal_statistics(v), what);
    }
}

TEST(ColumnOrder, SplitSetStatisticsMatchTheirOwnArraysSortedWithOrWithoutAGivenOrder) {
    std::mt19937_64 g(4647);
    const std::vector<double> pool = awkward_pool(g);
    for (int trial = 0; trial < 120; ++trial) {
        Data_set d;
        const int series = 1 + static_cast<int>(g() % 3);
        for (int k = 0; k < series; ++k) {
            // About a fifth of the series have 0 to 3 rows; the others have up to 899.
            const std::size_t rows = g() % 5 == 0 ? g() % 4 : g() % 900;
            Data_series s;
            for (int j = 0; j < 3; ++j) {
                const std::vector<double> c = awkward_values(g, pool, rows);
                s.columns.add_column(kx::aligned_vector<double, 64, 1>(c.begin(), c.end()));
            }
            // About a third of the series get weights drawn from the same awkward values,
            // including NaN and infinities.
            if (g() % 3 == 0) {
                const std::vector<double> w = awkward_values(g, pool, rows);
                s.weights.assign(w.begin(), w.end());
            }
            s.column_statistics.resize(3);
            d.series.push_back(std::move(s));
        }
        d.update_statistics();
        ASSERT_TRUE(d.column_order);
        const long long n = d.total_rows();
        // a and b are drawn independently from 0 to n, so a can exceed b and either one can be 0
        // or n.
        const long long a = n == 0 ? 0 : static_cast<long long>(g() % static_cast<std::uint64_t>(n + 1));
        const long long b = n == 0 ? 0 : static_cast<long long>(g() % static_cast<std::uint64_t>(n + 1));
        Row_split how;
        how.order = g() % 2 ? Row_split::Order::shuffled : Row_split::Order::kept;
        how.membership = g() % 2 ? Row_split::Membership::every_row : Row_split::Membership::flagged_rows;
        Data_set given_training, given_validation, own_training, own_validation;
        // The same split twice: once passing the set's column order and once without it. The
        // hashes, and below that the statistics, must agree either way.
        d.split_series_rows(a, b, how, given_training, given_validation, d.column_order.get());
        d.split_series_rows(a, b, how, own_training, own_validation);
        const std::string what = "trial " + std::to_string(trial);
        EXPECT_EQ(given_training.hash, own_training.hash) << what;
        EXPECT_EQ(given_validation.hash, own_validation.hash) << what;
        for (const Data_set* set : {&given_training, &given_validation, &own_training, &own_validation}) {
            for (const auto& s : set->series)
                expect_same(s.weight_statistics, literal_statistics({s.weights.begin(), s.weights.end()}), what + " weights");
            // A result set with no series must carry no column statistics.
            if (set->series.empty()) {
                EXPECT_TRUE(set->column_statistics.empty()) << what;
                continue;
            }
            for (int j = 0; j < 3; ++j) {
                std::vector<double> all;
                for (const auto& s : set->series) {
                    const auto& c = s.columns[static_cast<std::size_t>(j)];
                    expect_same(s.column_statistics[static_cast<std::size_t>(j)],
                                literal_statistics({c.begin(), c.end()}), what + " series column " + std::to_string(j));
                    all.insert(all.end(), c.begin(), c.end());
                }
                // With several series the set's statistics must equal those of the pooled columns;
                // with one series they must equal that series' own, bit for bit.
                if (set->series.size() != 1)
                    expect_same(set->column_statistics[static_cast<std::size_t>(j)], literal_statistics(all),
                                what + " set column " + std::to_string(j));
                else
                    expect_same(set->column_statistics[static_cast<std::size_t>(j)],
                                set->series.front().column_statistics[static_cast<std::size_t>(j)],
                                what + " one-series set column " + std::to_string(j));
            }
        }
    }
}
