#pragma once
// The rows a metric kernel scores, in the two shapes its evaluation paths deliver them: the
// entries of a fitness predictor (four rows each, single precision) and runs of row pairs of a
// whole series (double precision). Kernels take one block after another, in row order.

#include <cstddef>

#include "math/eval/lanes_x4.hpp"

namespace math {

// Consecutive predictor entries; lane j of entry e belongs to row slot 3 - j of that entry.
struct Entry_block_x4 {
    const Lanes_x4* data_side = nullptr;   // values of the target's child 0
    const Lanes_x4* model_side = nullptr;  // values of the target's child 1
    const Lanes_x4* weights = nullptr;     // each row's weight in the same lanes; NaN outside the series
    std::size_t count = 0;                 // entries
};

// Consecutive row pairs of one series, in row order: pair p is element 2p (lane 0, the earlier
// row) and element 2p + 1 (lane 1) of each array.
struct Pair_block_x2 {
    const double* data_side = nullptr;   // values of the target's child 0
    const double* model_side = nullptr;  // values of the target's child 1
    const double* weights = nullptr;     // each row's weight; 0 for the repeated lane of a last single row
    std::size_t pairs = 0;
};

}  // namespace math
