#pragma once
// The rows of every column of a data set in ascending order of their finite values: one sort per
// column, from which the column statistics of the set, of its series and of any set made of a
// choice of its rows follow without sorting again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace math {

class Data_set;

class Column_order {
public:
    // Whether a set can be ordered: every series has the first one's column count and one value
    // per row in every column, and all rows together fit in 32 bits.
    static bool can_order(const Data_set& data) noexcept;
    // Orders every column of data. Precondition: can_order(data).
    explicit Column_order(const Data_set& data);

    std::string hash;                          // content hash of the data ordered, set by its owner
    std::size_t total_rows = 0;                // rows of all series
    std::vector<std::size_t> series_start;     // row number, across series, of each series' first row
    std::vector<std::vector<std::uint32_t>> rows;  // per column: rows of its finite values, ascending
    std::vector<char> both_zeros;              // per column: -0.0 and +0.0 both occur
};

// Sets the column statistics of every series of `set` and of `set` itself, equal to those that
// Data_set::update_statistics computes, where series k of `set` holds, in order, the rows r
// (counted across the series of `ordered`) with series_of[r] == k, and no row where it is -1.
// Precondition: order describes the values `ordered` holds now.
void set_column_statistics(Data_set& set, const Data_set& ordered, const Column_order& order,
                           const std::vector<std::int32_t>& series_of);

}  // namespace math
