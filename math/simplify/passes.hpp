#pragma once
// The whole simplifier: normalisation, the rule loop and the final form, on a free tree or on an
// equation's register code, which keeps its length.

#include "math/simplify/rule_loop.hpp"

namespace math {

class Bytecode;
class Context;
class Data_set;
class Expression;

// The three passes on a tree in place: normalisation, the rule loop, the final form. True when
// the result differs from the tree given.
bool expression_simplify(Expression& tree, const Data_set& data, const Context& context, Expansion expansion);

// Simplifies the tree of the code's last instruction. When the result differs, it is encoded
// anew and brought to the old length where it can be: compacted when longer, padded with
// instructions the root does not use (from a clock-seeded generator) when shorter; true. False,
// with the code untouched to the byte, when nothing changed, the code is empty, or its tree
// would decode to more than max_decoded_nodes nodes.
bool simplify_register_code(Bytecode& code, const Data_set& data, const Context& context, Expansion expansion);

}  // namespace math
