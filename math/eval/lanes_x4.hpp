#pragma once
// Four-row blocks: four floats in one SSE register, lane 0 the low element. Lane j belongs to
// the row stored at position 3 - j of a predictor entry, so lane 0 is the row stored last.

#include <xmmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "math/eval/call_sizes.hpp"
#include "math/eval/lane_declarations.hpp"

namespace math {

class Data_series;

// Where a four-row block reads its variables: the evaluated series and the entry's rows in
// stored order r0, r1, r2, r3.
struct Row_ref_x4 {
    const Data_series* series = nullptr;
    std::int32_t rows[4] = {0, 0, 0, 0};
};

// Argument slots of an equation call with fewer than 200 arguments and callee variables.
struct Call_slots_x4 : std::array<Lanes_x4, small_call_slots> {};

// Argument slots of every other equation call: `count` values, the callee's variable count.
struct Counted_slots_x4 {
    const Lanes_x4* slots = nullptr;
    int count = 0;
};

inline Lanes_x4 nan_x4() noexcept { return _mm_set1_ps(std::numeric_limits<float>::quiet_NaN()); }
// A block from its lanes, lane 0 first.
inline Lanes_x4 lanes_x4(float l0, float l1, float l2, float l3) noexcept { return _mm_setr_ps(l0, l1, l2, l3); }
inline float lane_x4(Lanes_x4 v, int j) noexcept {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[j & 3];
}

// Sorts each lane of v[0 .. n-1] ascending on its own by ordered exchanges, so a NaN never
// moves and the numbers of its lane are sorted around it.
void quad_lanes_sort(Lanes_x4* v, std::size_t n) noexcept;

}  // namespace math
