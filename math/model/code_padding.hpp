#pragma once
// Growing a register code to a length with instructions its root does not use: the literal pass
// that inserts one instruction at a time and shifts every later argument, and the same pass
// worked out from where each instruction ends, which long codes take.

#include "math/model/context.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"

namespace math {

// Until the code has target instructions: draws a position e below the current count; inserts
// at e a copy of instruction e - 1, or, at e = 0, a leaf drawn from the context; then every
// argument at or above e of each instruction after the inserted one goes up by one (as 32-bit
// arithmetic wraps), except those of the instruction that was first before an insertion at 0.
// An empty code, or one not shorter than target, is left alone; a throwing leaf draw leaves the
// insertions made before it. Time grows with the square of the length.
void pad_by_insertion(Bytecode& code, int target, Rand48& g, const Context& context);

// The same instructions, arguments, draws and failures as pad_by_insertion, in time n log n: the
// positions and leaves are drawn first, then every instruction's final position is found, and
// each argument follows either the instruction it names or the shifts of its own instruction.
void pad_by_final_positions(Bytecode& code, int target, Rand48& g, const Context& context);

}  // namespace math
