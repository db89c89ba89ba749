/*
 * Sorts doubles by turning each one into an unsigned 64-bit key whose unsigned order matches
 * numeric order. The keys are then sorted with stable least-significant-digit radix passes of 11
 * bits each. sort_values converts the values to keys, sorts them and converts them back.
 * Row_sorter::order_rows skips non-finite values, carries each row index along with its key, and
 * uses a stable comparison sort on small inputs.
 */
#include "math/data/radix_order.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

namespace math::radix {

namespace {

constexpr int digit_bits = 11;
// With 11-bit digits, a 64-bit key takes six passes, and the last pass covers only the top nine
// bits.
constexpr int digit_count = (64 + digit_bits - 1) / digit_bits;
constexpr std::size_t bucket_count = std::size_t{1} << digit_bits;
constexpr std::uint64_t digit_mask = bucket_count - 1;

// Unsigned keys in the order of the doubles: negative values have every bit flipped, others
// only the sign bit.
std::uint64_t key_of(double x) noexcept {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    // Example: 1.0 maps to 0xBFF0000000000000 and -1.0 to 0x400FFFFFFFFFFFFF, so -1.0 sorts first;
    // -0.0 maps just below +0.0.
    return (u >> 63) ? ~u : u | (std::uint64_t{1} << 63);
}

double value_of(std::uint64_t k) noexcept {
    // A set top bit marks a key from a non-negative value, so only that bit is cleared; otherwise
    // every bit is flipped back.
    const std::uint64_t u = (k >> 63) ? k & ~(std::uint64_t{1} << 63) : ~k;
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

using Histograms = std::array<std::array<std::size_t, bucket_count>, digit_count>;

void count_digits(const std::uint64_t* keys, std::size_t n, Histograms& h) noexcept {
    // All six histograms are filled in one read, because a stable pass only reorders keys and
    // leaves each digit's counts unchanged.
    for (auto& one : h) one.fill(0);
    for (std::size_t i = 0; i < n; ++i)
        for (int d = 0; d < digit_count; ++d) ++h[static_cast<std::size_t>(d)][(keys[i] >> (d * digit_bits)) & digit_mask];
}

// A pass whose digit is the same for every key changes nothing and is left out.
bool pass_needed(const std::array<std::size_t, bucket_count>& h, std::size_t n) noexcept {
    // The first non-empty bucket decides: if it holds all n keys, every key shares this digit.
    // With n of 0, no pass runs.
    for (std::size_t c : h)
        if (c != 0) return c != n;
    return false;
}

// Stable LSD passes over keys and, when rows is given, the rows carried with them; the buffers
// are the passes' second halves.
void sort_keys(std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>* rows, std::vector<std::uint64_t>& key_buffer,
               std::vector<std::uint32_t>& row_buffer) {
    const std::size_t n = keys.size();
    // The histograms take about 96 KiB, so they are put on the heap.
    auto h = std::make_unique<Histograms>();
    count_digits(keys.data(), n, *h);
    key_buffer.resize(n);
    if (rows) row_buffer.resize(n);
    for (int d = 0; d < digit_count; ++d) {
        auto& counts = (*h)[static_cast<std::size_t>(d)];
        if (!pass_needed(counts, n)) continue;
        std::size_t sum = 0;
        // Exclusive prefix sums turn counts into start offsets, e.g. counts {2, 0, 3} become {0,
        // 2, 2}.
        for (std::size_t& c : counts) {
            const std::size_t here = c;
            c = sum;
            sum += here;
        }
        const int shift = d * digit_bits;
        if (rows) {
            for (std::size_t i = 0; i < n; ++i) {
                // Post-increment fills each bucket in input order, which keeps the pass stable.
                const std::size_t to = counts[(keys[i] >> shift) & digit_mask]++;
                key_buffer[to] = keys[i];
                row_buffer[to] = (*rows)[i];
            }
            rows->swap(row_buffer);
        } else {
            for (std::size_t i = 0; i < n; ++i) key_buffer[counts[(keys[i] >> shift) & digit_mask]++] = keys[i];
        }
        // Swapping hands back the sorted keys and leaves the old array as the next pass's buffer.
        keys.swap(key_buffer);
    }
}

}  // namespace

bool has_both_zeros(const double* values, std::size_t n) noexcept {
    bool negative = false, positive = false;
    for (std::size_t i = 0; i < n; ++i)
        if (values[i] == 0.0) (std::signbit(values[i]) ? negative : positive) = true;
    return negative && positive;
}

void sort_values(std::vector<double>& values) {
    std::vector<std::uint64_t> keys(values.size()), key_buffer;
    std::vector<std::uint32_t> no_rows;
    for (std::size_t i = 0; i < values.size(); ++i) keys[i] = key_of(values[i]);
    sort_keys(keys, nullptr, key_buffer, no_rows);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = value_of(keys[i]);
}

bool Row_sorter::order_rows(const double* values, std::size_t n, std::vector<std::uint32_t>& rows) {
    keys_.clear();
    rows.clear();
    bool negative_zero = false, positive_zero = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = values[i];
        if (!std::isfinite(x)) continue;
        if (x == 0.0) (std::signbit(x) ? negative_zero : positive_zero) = true;
        keys_.push_back(key_of(x));
        rows.push_back(static_cast<std::uint32_t>(i));
    }
    if (keys_.size() < min_radix_count) {
        // A stable comparison sort on the keys gives the same order.
        std::vector<std::size_t> idx(keys_.size());
        for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
        // Rows were appended in index order, so a stable sort keeps equal keys in ascending row
        // order, as the radix passes do.
        std::stable_sort(idx.begin(), idx.end(), [this](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
        std::vector<std::uint32_t> by_key(idx.size());
        for (std::size_t i = 0; i < idx.size(); ++i) by_key[i] = rows[idx[i]];
        rows.swap(by_key);
    } else {
        sort_keys(keys_, &rows, key_buffer_, row_buffer_);
    }
    return negative_zero && positive_zero;
}

}  // namespace math::radix
