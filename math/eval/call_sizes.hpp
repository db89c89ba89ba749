#pragma once
// The sizes that equation calls share on every evaluation path.

#include <cstddef>

namespace math {

// Calls with fewer arguments and fewer callee variables than this take the fixed argument
// array of the block paths; it is also the number of argument values every path keeps in place.
constexpr int small_call_slots = 200;
// Instruction results that a register-code run keeps in place: codes of fewer than 100
// instructions; longer ones keep them on the heap.
constexpr std::size_t results_in_place = 99;

}  // namespace math
