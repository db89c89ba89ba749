// The ordered sums add up in the order their header documents, literally written out here, bit
// for bit: whatever the column count, the rows past a block or a multiple of 4, and NaN,
// infinities and signed zeros among the values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "math/linear/ordered_sums.hpp"
#include "math/model/rand48.hpp"

namespace {

// Four running sums over the rows below the last multiple of 4, then (s0 + s2) + (s1 + s3),
// then the remaining rows one by one.
double literal_dot(const double* a, const double* b, std::size_t n) {
    const std::size_t q = n - n % 4;
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t r = 0; r < q; ++r) s[r % 4] += a[r] * b[r];
    double total = (s[0] + s[2]) + (s[1] + s[3]);
    for (std::size_t r = q; r < n; ++r) total += a[r] * b[r];
    return total;
}

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Values of very different sizes, so that another order of adding gives other bits.
std::vector<std::vector<double>> random_columns(std::size_t count, std::size_t rows, std::uint32_t seed) {
    math::Rand48 g(seed);
    std::vector<std::vector<double>> columns(count, std::vector<double>(rows));
    for (auto& c : columns)
        for (double& v : c) v = (g.uniform01() - 0.5) * std::ldexp(1.0, static_cast<int>(g.uniform01() * 60.0) - 30);
    return columns;
}

std::vector<const double*> pointers(const std::vector<std::vector<double>>& columns) {
    std::vector<const double*> p;
    for (const auto& c : columns) p.push_back(c.data());
    return p;
}

}  // namespace

TEST(OrderedSums, GramAndDotFollowTheDocumentedOrder) {
    for (std::size_t rows : {0u, 1u, 3u, 4u, 5u, 511u, 512u, 513u, 1030u, 2051u})
        for (std::size_t count : {1u, 2u, 3u, 5u, 8u}) {
            SCOPED_TRACE(testing::Message() << rows << " rows, " << count << " columns");
            const auto columns = random_columns(count, rows, static_cast<std::uint32_t>(rows * 10 + count));
            const auto p = pointers(columns);
            std::vector<double> gram(count * count, -1.0);
            math::ordered_gram(p.data(), count, rows, gram.data());
            for (std::size_t i = 0; i < count; ++i)
                for (std::size_t j = 0; j < count; ++j) {
                    const double want = literal_dot(p[i], p[j], rows);
                    EXPECT_EQ(bits(gram[i + j * count]), bits(want)) << i << ", " << j;
                    EXPECT_EQ(bits(math::ordered_dot(p[i], p[j], rows)), bits(want)) << i << ", " << j;
                }
        }
}

TEST(OrderedSums, NonFiniteValuesAndSignedZeros) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<double> negative_zeros(6, -0.0), ones(6, 1.0);
    // Every sum starts at +0, so products of -0 add up to +0.
    EXPECT_EQ(bits(math::ordered_dot(negative_zeros.data(), ones.data(), 6)), bits(0.0));
    std::vector<double> c0 = {1.0, 2.0, inf, 4.0, 5.0, 6.0, 7.0}, c1 = {1.0, nan, 1.0, 1.0, 1.0, 1.0, 1.0};
    const std::vector<const double*> p = {c0.data(), c1.data()};
    std::vector<double> gram(4);
    math::ordered_gram(p.data(), 2, 7, gram.data());
    EXPECT_EQ(gram[0], inf);
    EXPECT_TRUE(std::isnan(gram[1]) && std::isnan(gram[2]) && std::isnan(gram[3]));
}

TEST(OrderedSums, CombinationAddsColumnsInTurnFromPositiveZero) {
    for (std::size_t rows : {0u, 1u, 2u, 511u, 512u, 513u, 1031u})
        for (std::size_t count : {0u, 1u, 2u, 7u}) {
            SCOPED_TRACE(testing::Message() << rows << " rows, " << count << " columns");
            const auto columns = random_columns(count, rows, static_cast<std::uint32_t>(rows + 100 * count));
            const auto p = pointers(columns);
            const auto coefficients = random_columns(1, count, 5).front();
            std::vector<double> out(rows, -1.0);
            math::ordered_combination(p.data(), count, rows, coefficients.data(), out.data());
            for (std::size_t r = 0; r < rows; ++r) {
                double want = 0.0;
                for (std::size_t j = 0; j < count; ++j) want += p[j][r] * coefficients[j];
                EXPECT_EQ(bits(out[r]), bits(want)) << r;
            }
        }
}
