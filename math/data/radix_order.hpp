#pragma once
// Sorting finite doubles by the bits of their values (least significant digit first), alone or
// carrying the row each came from; ties keep their rows in ascending order.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace math::radix {

// Below this many values a comparison sort is as fast.
inline constexpr std::size_t min_radix_count = 256;

// Whether both -0.0 and +0.0 occur among the values.
bool has_both_zeros(const double* values, std::size_t n) noexcept;

// Sorts finite values ascending (-0.0 before +0.0).
void sort_values(std::vector<double>& values);

// Orders the finite values of arrays, keeping its buffers from one array to the next.
class Row_sorter {
public:
    // Fills rows with the indices of the finite values among values[0 .. n), in ascending order
    // of value and, for equal values, of index; returns whether both -0.0 and +0.0 occur among
    // them. Precondition: n fits in 32 bits.
    bool order_rows(const double* values, std::size_t n, std::vector<std::uint32_t>& rows);

private:
    std::vector<std::uint64_t> keys_, key_buffer_;
    std::vector<std::uint32_t> row_buffer_;
};

}  // namespace math::radix
