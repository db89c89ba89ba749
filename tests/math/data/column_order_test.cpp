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

const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// The statistics as they were computed before: a copy without non-finite values, std::sort.
Statistics literal_statistics(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    std::sort(v.begin(), v.end());
    return sorted_value_statistics(v.data(), v.size());
}

std::uint64_t bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

void expect_same(const Statistics& got, const Statistics& want, const std::string& what) {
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
        case 0: x = u(g) * std::ldexp(1.0, static_cast<int>(g() % 40) - 20); break;
        case 1: x = static_cast<double>(g() % 5) - 2.0; break;
        case 2: x = g() % 3 ? -0.0 : u(g); break;
        case 3: x = g() % 3 ? (g() % 2 ? 0.0 : -0.0) : u(g); break;
        case 4: x = static_cast<double>(&x - v.data()) * 0.5; break;
        default: x = g() % 4 ? u(g) : (g() % 2 ? nan_ : (g() % 2 ? inf : -inf)); break;
        }
    }
    return v;
}

}  // namespace

TEST(ColumnOrder, ValueStatisticsMatchTheLiteralSort) {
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
        const int series = 1 + static_cast<int>(g() % 3);
        for (int k = 0; k < series; ++k) {
            const std::size_t rows = g() % 4 == 0 ? 0 : g() % 600;
            Data_series s;
            for (int j = 0; j < 4; ++j) {
                const std::vector<double> c = values(g, j == 3 ? static_cast<int>(g() % 6) : j, rows);
                s.columns.add_column(kx::aligned_vector<double, 64, 1>(c.begin(), c.end()));
            }
            s.column_statistics.resize(4);
            d.series.push_back(std::move(s));
        }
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
            const bool one = d.series.size() == 1 && d.series[0].row_count() > 0;
            if (!one)
                expect_same(d.column_statistics[static_cast<std::size_t>(j)], literal_statistics(all),
                            "set column " + std::to_string(j));
        }
    }
}

TEST(ColumnOrder, SeriesOfDifferentShapesAreNotOrdered) {
    Data_set d;
    d.series.emplace_back(3, 2);
    d.series.emplace_back(2, 1);
    EXPECT_FALSE(Column_order::can_order(d));
    d.update_statistics();
    EXPECT_FALSE(d.column_order);
    d.series[1] = Data_series(2, 2);
    d.series[1].columns[0].push_back(1.0);
    EXPECT_FALSE(Column_order::can_order(d));
}
