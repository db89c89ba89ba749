// The same input gives the same bits whatever caches the processor has. Eigen sizes the blocks of
// its products from the cache sizes it finds at run time, so a sum left to it adds up in another
// order on another machine. Each computation below runs under every setting of
// cache_size_settings() and must give the bits it gives under the first; the recorded ones must
// also match their recordings under each.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/data/missing_values.hpp"
#include "math/data/spline.hpp"
#include "math/linear/least_squares.hpp"
#include "math/model/context.hpp"
#include "math/model/rand48.hpp"
#include "tests/eigen_cache_sizes.hpp"
#include "tests/search/population/island_recording.hpp"
#include "tests/search/prepared_data_digests.hpp"

namespace {

using kx_test::Cache_sizes;
using kx_test::cache_size_settings;
using kx_test::Eigen_cache_sizes_scope;

std::string bits(double x) {
    std::string out;
    prep_record::put(out, x);
    return out;
}

template <class Values>
std::string bits_of(const Values& values) {
    std::string out;
    for (double x : values) prep_record::put(out, x);
    return out;
}

std::string describe(const Cache_sizes& c) {
    return "L1 " + std::to_string(c.l1 / 1024) + " KiB, L2 " + std::to_string(c.l2 / 1024) + " KiB";
}

// Runs f under every cache setting; each must give what the first gives.
void expect_same_under_every_setting(const char* what, const std::function<std::string()>& f) {
    std::string first;
    for (const Cache_sizes& c : cache_size_settings()) {
        Eigen_cache_sizes_scope scope(c);
        const std::string got = f();
        if (first.empty()) first = got;
        EXPECT_EQ(got, first) << what << " under " << describe(c);
    }
}

Eigen::MatrixXd random_matrix(Eigen::Index n, Eigen::Index m, std::uint32_t seed) {
    math::Rand48 g(seed);
    Eigen::MatrixXd a(n, m);
    for (Eigen::Index j = 0; j < m; ++j)
        for (Eigen::Index i = 0; i < n; ++i) a(i, j) = (g.uniform01() - 0.3) * (1.0 + static_cast<double>(j));
    return a;
}

// One series of three columns and `rows` rows with one missing value in the last column.
math::Data_set fill_case(int rows) {
    math::Rand48 g(506);
    math::Data_series s(rows, 3);
    for (int r = 0; r < rows; ++r) {
        const double x0 = g.uniform01(), x1 = g.uniform01() * 10.0 - 3.0;
        s.columns(r, 0) = x0;
        s.columns(r, 1) = x1;
        s.columns(r, 2) = 0.7 * x1 - 2.0 + 0.3 * g.uniform01();
    }
    s.columns(rows / 2, 2) = std::numeric_limits<double>::quiet_NaN();
    math::Data_set data;
    data.series.push_back(s);
    return data;
}

}  // namespace

// The guard has teeth: the library's own blocked product does differ between the settings, so
// a sum left to it would be caught below.
TEST(CacheSizeIndependence, TheLibrarysBlockedProductDependsOnTheSettings) {
    const Eigen::MatrixXd a = random_matrix(761, 3, 7);
    std::vector<std::string> seen;
    for (const Cache_sizes& c : cache_size_settings()) {
        Eigen_cache_sizes_scope scope(c);
        const Eigen::MatrixXd normal = a.transpose() * a;
        seen.push_back(bits_of(normal.reshaped()));
    }
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const std::string& s) { return s != seen.front(); }));
}

TEST(CacheSizeIndependence, LeastSquaresFillOfOneMissingValue) {
    const math::Data_set data = fill_case(506);
    expect_same_under_every_setting("fill", [&] {
        const math::Fill_records records = math::build_fill_records(data, 2, math::FILL_LEAST_SQUARES);
        std::string out;
        for (const math::Fill_record& f : records) out += std::to_string(f.row) + ':' + bits(f.value);
        EXPECT_EQ(records.size(), 1u);
        return out;
    });
}

TEST(CacheSizeIndependence, LeastSquaresSolves) {
    for (Eigen::Index rows : {505, 640, 761})
        for (Eigen::Index columns : {3, 8, 30}) {
            const Eigen::MatrixXd a = random_matrix(rows, columns, static_cast<std::uint32_t>(rows + columns));
            const Eigen::VectorXd b = a * Eigen::VectorXd::LinSpaced(columns, -1.0, 2.0) +
                                      random_matrix(rows, 1, 99).col(0) * 0.01;
            const std::string what = "solve " + std::to_string(rows) + " x " + std::to_string(columns);
            expect_same_under_every_setting(what.c_str(), [&] {
                math::Least_squares_trace trace;
                const Eigen::VectorXd x = math::least_squares_solve(a, b, math::Information_criterion::corrected_aic, &trace);
                std::string out = bits_of(x);
                for (const math::Least_squares_pass& p : trace.passes) out += bits(p.criterion);
                return out;
            });
        }
}

TEST(CacheSizeIndependence, SmoothingSplinesWithTheMostKnots) {
    // 2,400 points give one window with the most knot positions (1,000); the smoothing amount is
    // searched by cross-validation, for cubic splines and for the highest degree a derived column
    // asks for. With a gap in x and no penalty the system is singular and goes to the dense
    // pivoting solvers.
    math::Spline_points smooth, gapped;
    for (int i = 0; i < 2400; ++i) {
        const double x = i * 0.25, y = std::sin(x / 40.0) + ((i * 37) % 11 - 5) * 0.01;
        smooth.push_back({x, y, 1.0 + (i % 3)});
    }
    for (int i = 0; i < 6000; ++i)
        if (i < 1200 || i >= 4800) gapped.push_back({double(i), std::sin(i / 50.0), 1.0});
    for (int degree : {3, 11}) {
        const std::string what = "cross-validated spline of degree " + std::to_string(degree);
        expect_same_under_every_setting(what.c_str(), [&] {
            math::Spline_set set;
            double lambda = 0.0, score = 0.0;
            set.choose_smoothing({smooth}, degree, &lambda, &score);
            EXPECT_EQ(set.splines.size(), 1u);
            EXPECT_EQ(set.splines.front().coefficients.size(), static_cast<std::size_t>(999 + degree));
            return bits(lambda) + bits(score) + bits_of(set.splines.front().coefficients);
        });
    }
    expect_same_under_every_setting("singular spline", [&] {
        math::Spline_set set;
        std::vector<math::Spline_fit_data> fits;
        set.fit_ranges({gapped}, 3, fits);
        EXPECT_EQ(fits.front().m, 1002);
        math::Spline& s = set.splines.front();
        double score = 0.0;
        s.solve(fits.front(), -40.0, &score);
        std::string out = bits(score) + bits_of(s.coefficients);
        s.solve(fits.front(), -40.0);
        EXPECT_TRUE(std::all_of(s.coefficients.begin(), s.coefficients.end(), [](double c) { return std::isfinite(c); }));
        return out + bits_of(s.coefficients);
    });
}

TEST(CacheSizeIndependence, PreparedDataRecords) {
    const std::vector<std::string>& recorded = prep_record::recorded_search_digests();
    for (const Cache_sizes& c : cache_size_settings()) {
        Eigen_cache_sizes_scope scope(c);
        const std::vector<std::string> got = prep_record::search_digests(static_cast<int>(recorded.size()));
        for (std::size_t i = 0; i < recorded.size(); ++i)
            EXPECT_EQ(got[i], recorded[i]) << "seed " << i + 1 << " under " << describe(c);
    }
}

TEST(CacheSizeIndependence, IslandRecording) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Cache_sizes& c : cache_size_settings()) {
        EXPECT_EXIT(
            {
                Eigen::setCpuCacheSizes(c.l1, c.l2, c.l3);
                island_record::run_and_compare();
            },
            ::testing::ExitedWithCode(0), "")
            << describe(c);
    }
}
