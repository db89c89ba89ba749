#pragma once
// Normalisation: no negations and no subtractions (products with -1.0 instead), sums and
// products flattened where that keeps row-invariant parts together, surplus children of
// two-operand nodes nested, and the terms of sums and products in the normal order.

#include "math/model/stop_request.hpp"

namespace math {

class Context;
class Data_set;
class Expression;

// One normalising rewrite of the node itself (the rule-family form; data and context are not
// read); true when it rewrote the node.
bool simplify_normalize(Expression& node, const Data_set& data, const Context& context);
// Normalises the whole subtree, children first, each node until nothing fires or for at most
// 100 rounds; true when anything changed.
bool simplify_normalize_rules(Expression& node, const Data_set& data, const Context& context);
// The same, looking at the stop request, when given, at every round of every node:
// Work_abandoned leaves the tree part-way normalised.
bool simplify_normalize_rules(Expression& node, const Data_set& data, const Context& context,
                              const Stop_request* stop);

}  // namespace math
