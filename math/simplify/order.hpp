#pragma once
// The two canonical orders of the children of sums and products: the normal order the rules
// work in, and the presentation order of the final form.

#include "math/model/expression.hpp"

namespace math {

// A strict order on trees: true when a goes before b.
using Expression_order = bool (*)(const Expression& a, const Expression& b);

// Order while simplifying: real constants ascending, integer constants ascending, row-invariant
// terms, then by operator id, scalar fields and children. A NaN constant is equivalent to any
// other constant of its kind.
bool expression_order_normal(const Expression& a, const Expression& b) noexcept;
// Order of the final form: constants descending, row-invariant terms, variables, then negations,
// infix terms and calls, smaller trees first. A NaN constant is equivalent to any constant.
bool expression_order(const Expression& a, const Expression& b) noexcept;

// True when some adjacent pair of children has the later one going before the earlier.
bool children_out_of_order(const Expression& node, Expression_order order) noexcept;
// On a sum or a product whose children are out of order: sorts them, true. Otherwise false.
// Afterwards no adjacent pair is out of order, even where NaN constants make the order partial.
bool sort_terms(Expression& node, Expression_order order);

}  // namespace math
