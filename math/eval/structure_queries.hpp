#pragma once
// Values of the operators that ask about the shape of their argument tree rather than data.

namespace evo {
class Solution;
}

namespace math {

class Context;
class Expression;

// Value of a variables, constants, complexity, contains or contains_op node; the calls in its
// argument are inlined first when any argument holds one. NaN without enough children.
double structure_query(const Expression& node, const Context& context, const evo::Solution* source);

// True when evaluating a call of equation i would expand calls without end: the equations
// reachable through calls from it include a cycle.
bool call_cycle_from(const evo::Solution& solution, const Context& context, int i);

}  // namespace math
