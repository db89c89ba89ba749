#pragma once
// The whole simplifier: normalisation, the rule loop and the final form, on a free tree or on an
// equation's register code, which keeps its length.

#include <cstddef>

#include "math/simplify/rule_loop.hpp"

namespace math {

// Largest decoded tree that simplify_register_code works on, unless the code has more
// instructions. The rules compare and rescan whole subtrees at every node, so their cost grows
// steeply with the size of a tree that shares its instructions many times (about a second at a
// thousand nodes of repeated squares); a code without such sharing decodes to at most one node
// per instruction.
constexpr std::size_t max_simplified_nodes = 512;

class Bytecode;
class Context;
class Data_set;
class Expression;

// The three passes on a tree in place: normalisation, the rule loop, the final form. True when
// the result differs from the tree given. Given a stop request, each pass looks at it at every
// round of every node and throws Work_abandoned once it is set, the tree left part-way.
bool expression_simplify(Expression& tree, const Data_set& data, const Context& context, Expansion expansion,
                         const Stop_request* stop = nullptr);

// Simplifies the tree of the code's last instruction. When the result differs, it is encoded
// anew and brought to the old length where it can be: compacted when longer, padded with
// instructions the root does not use (from a clock-seeded generator) when shorter; true. False,
// with the code untouched to the byte, when nothing changed, the code is empty, or its tree
// would decode to more nodes than max_simplified_nodes and the instruction count. The stop
// request as for expression_simplify; the code is untouched when it is seen.
bool simplify_register_code(Bytecode& code, const Data_set& data, const Context& context, Expansion expansion,
                            const Stop_request* stop = nullptr);

}  // namespace math
