#pragma once
// Rules that combine terms: exact fractions of integer constants (sign, reduction, sums), and
// like terms of a sum collected over their row-invariant coefficients.

namespace math {

class Context;
class Data_set;
class Expression;

// One rewrite on fractions of integer constants (the rule-family form; data and context are not
// read): the denominator made positive, the fraction reduced by the gcd, an integer constant or
// a second fraction leading a sum added into the first. Integer results wrap to 32 bits, and a
// result landing on either extreme is stored as 0. True when it rewrote the node.
bool simplify_cancel(Expression& node, const Data_set& data, const Context& context);
// One collection in a sum (the rule-family form; data and context are not read): terms that
// differ only in a row-invariant leading coefficient, a term equal to another's non-constant
// part, two equal terms, and two quotients over one denominator with row-invariant numerators.
// True when it rewrote the node.
bool simplify_collect(Expression& node, const Data_set& data, const Context& context);

}  // namespace math
