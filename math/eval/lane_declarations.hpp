#pragma once
// The names of the block paths' packed values and variable sources, for headers that only
// declare functions taking them; lanes_x2.hpp and lanes_x4.hpp define them.

#include <emmintrin.h>

namespace math {

// A four-lane value: four floats in 16 bytes aligned to 16, lane 0 at the lowest address. The
// same vector type as __m128, so the SSE intrinsics take and return it directly, but without
// the aliasing attribute that containers would drop. Its helpers are in lanes_x4.hpp.
typedef float Lanes_x4 __attribute__((vector_size(16)));

struct Row_ref_x2;
struct Call_slots_x2;
struct Counted_slots_x2;
struct Row_ref_x4;
struct Call_slots_x4;
struct Counted_slots_x4;

}  // namespace math
