#pragma once
// Rules on the transcendental operators: absolute values that cannot change a value dropped,
// logarithms and exponentials cancelled, constant factors pulled out of exponentials, powers and
// exponentials of one base merged, logarithms of powers, products and quotients split.

namespace math {

class Context;
class Data_set;
class Expression;

// One rewrite (the rule-family form; data and context are not read): abs(exp(x)) -> exp(x),
// abs(abs(x)) -> abs(x), cos(abs(x)) -> cos(x). True when it rewrote the node.
bool simplify_abs(Expression& node, const Data_set& data, const Context& context);
// One rewrite (the rule-family form; data and context are not read): log(exp(x)) and
// exp(log(x)) -> x; exp(c + s) -> e^c * exp(s) for a moderate real c; exponentials and powers of
// one base in a product merged. True when it rewrote the node.
bool simplify_powers(Expression& node, const Data_set& data, const Context& context);
// One rewrite (the rule-family form; data and context are not read): log(pow(x, e)) -> e*log(x)
// unless e is an even integer; log of a product or quotient -> sum or difference of logarithms
// unless a leading operand is a negative constant. True when it rewrote the node.
bool simplify_logarithms(Expression& node, const Data_set& data, const Context& context);

}  // namespace math
