#pragma once
// Which operators may feed which: the nesting rules that random generation repairs toward and
// that complexity penalises when broken.

namespace math {

// Whether the result of an instruction with operator child may reach argument k of an
// instruction with operator parent, directly (the argument is that instruction) or through
// other instructions. Row-dependent operators and ids outside the table are never allowed.
bool is_allowed_nesting(int parent, int k, int child, bool direct) noexcept;

}  // namespace math
