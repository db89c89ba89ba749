#pragma once
// The main rule loop of the simplifier: every rule family tried on a node in a fixed order,
// from the first again after each rewrite, then the children, then (when asked) expansion.

#include <vector>

#include "math/model/stop_request.hpp"

namespace math {

class Context;
class Data_set;
class Expression;

// Whether the rule loop multiplies products out once nothing else applies.
enum class Expansion : bool { off = false, on = true };

// Iterations of one node's rule loop, and of each pass at the root.
constexpr int max_rule_rounds = 100;

// One identity rewrite (the rule-family form; data and context are not read): neutral and
// absorbing constants of products, quotients, sums, exp and pow dropped, and a constant term
// under sin or cos reduced into [0, 2*pi]. True when it rewrote the node.
bool simplify_identities(Expression& node, const Data_set& data, const Context& context);
// Removes every child that is the constant k (real or integer), keeping the others' order;
// true when any was removed.
bool erase_constant_children(std::vector<Expression>& children, int k);
// Simplifies the subtree by the rule families, children when nothing applies to the node, and
// expansion last when asked; at most max_rule_rounds rounds per node. True when anything changed.
// Looks at the stop request, when given, at every round of every node: Work_abandoned leaves
// the tree part-way simplified.
bool simplify_rules(Expression& node, const Data_set& data, const Context& context, Expansion expansion,
                    const Stop_request* stop = nullptr);

}  // namespace math
