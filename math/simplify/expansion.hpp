#pragma once
// Multiplying out: a sum factor of a product or a sum numerator distributed over the rest, and a
// quotient over a sum that holds a fraction brought over that fraction's denominator.

#include <cstddef>

namespace math {

class Context;
class Data_set;
class Expression;

// Largest tree, in nodes, that one expansion may produce (exclusive).
constexpr std::size_t expansion_size_limit = 500;

// One expansion (the rule-family form; data and context are not read): (a + b)*c -> a*c + b*c
// with the factor after the sum (cyclically), (a + b)/c -> a/c + b/c, and z/(x/y + w) ->
// (z*y)/(x + w*y). True when it expanded the node.
bool simplify_expand(Expression& node, const Data_set& data, const Context& context);

}  // namespace math
