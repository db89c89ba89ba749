#pragma once
// The final form in which a simplified tree is shown and stored: terms in presentation order,
// quotients over one denominator merged, negative terms as a subtraction, a leading -1 factor as
// a negation.

#include "math/model/stop_request.hpp"

namespace math {

class Context;
class Data_set;
class Expression;

// One final-form rewrite of the node itself: a/c + b/c -> (a + b)/c (the new numerator run
// through the rule loop without expansion), a sum with negative terms -> a subtraction of them,
// (-1)*x -> -x. True when it rewrote the node.
bool simplify_final_form(Expression& node, const Data_set& data, const Context& context);
// The final form of the whole subtree, children first, each node until nothing fires or for at
// most 100 rounds; true when anything changed.
bool simplify_final_rules(Expression& node, const Data_set& data, const Context& context);
// The same, looking at the stop request, when given, at every round of every node:
// Work_abandoned leaves the tree part-way rewritten.
bool simplify_final_rules(Expression& node, const Data_set& data, const Context& context, const Stop_request* stop);

}  // namespace math
