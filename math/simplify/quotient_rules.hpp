#pragma once
// Rules on quotients: divisions moved outward over products and nested quotients, and what a
// numerator and its denominator share cancelled.

namespace math {

class Context;
class Data_set;
class Expression;

// One rewrite that moves a division outward (the rule-family form; data and context are not
// read): a quotient factor takes the whole product as its numerator; nested quotients become
// one. True when it rewrote the node.
bool simplify_division(Expression& node, const Data_set& data, const Context& context);
// One cancellation between numerator and denominator (the rule-family form; data and context
// are not read): equal operands, powers of one base, equal factors (replaced by 1.0). True when
// it rewrote the node.
bool simplify_quotients(Expression& node, const Data_set& data, const Context& context);

}  // namespace math
