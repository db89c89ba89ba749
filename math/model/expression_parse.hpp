#pragma once
// Reading infix text into expression trees against the variable names of a context.

#include <memory>
#include <string>

#include "math/model/expression.hpp"

namespace math {

class Context;

// How deeply a text may nest brackets and call arguments, and how tall the tree read from it may
// grow. Both bound the recursion of the reader and of everything that later walks the tree, so
// that no client text can exhaust a thread's stack; a text that goes deeper stops being read at
// the construct that would exceed the bound.
constexpr int max_parse_nesting = 100;
constexpr int max_parse_height = 2000;

// The infix grammar, with the variable names of one context. One thread at a time may use a
// grammar; it keeps no reference to the context.
class Expression_grammar {
public:
    explicit Expression_grammar(const Context& context);
    ~Expression_grammar();
    Expression_grammar(const Expression_grammar&) = delete;
    Expression_grammar& operator=(const Expression_grammar&) = delete;

    // Reads text into out. Returns -1 when the whole text was read (trailing blanks included),
    // otherwise the byte offset of the first character not read; 0 means nothing was read, and
    // out is then the NaN constant. On a partial read out holds the tree of the part read.
    int parse(const std::string& text, Expression& out) const;

    struct Rules;

private:
    std::unique_ptr<Rules> rules_;
};

// Reads text with a grammar built for context; the status is that of Expression_grammar::parse.
int parse_expression(const std::string& text, const Context& context, Expression& out);

// The node that stands for no expression: a constant holding a quiet NaN.
Expression nan_expression();

}  // namespace math
