#pragma once
// Constant folding: what does not depend on the row becomes a number, evaluated on the data set
// the equation is searched on (aggregates through the value caches).

namespace math {

class Context;
class Data_set;
class Expression;

// Value of a row-invariant node: the row evaluator at series 0, row 0, delay 0, without a
// calling solution. NaN where it is undefined (an equation call, a malformed node).
double fold_constant(const Expression& node, const Data_set& data, const Context& context);

// One folding rewrite (the rule-family form): a row-invariant node becomes its finite value
// (real or integer constant as the context's allowed operators ask); a division by a
// row-invariant divisor becomes a product with the reciprocal; the two leading constants of a
// sum or product merge; its two leading row-invariant terms are grouped. True when it rewrote
// the node.
bool simplify_constants(Expression& node, const Data_set& data, const Context& context);

}  // namespace math
