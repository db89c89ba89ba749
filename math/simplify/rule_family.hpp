#pragma once
// The common form of the simplifier's rule families, so that the rule loop can hold them in a
// table and call them in turn.

namespace math {

class Context;
class Data_set;
class Expression;

// A rule family: rewrites the node in place, at most once per call, reading the data set that
// constants fold on and the equation's context; true when it rewrote the node.
using Rule_family = bool (*)(Expression& node, const Data_set& data, const Context& context);

}  // namespace math
