#pragma once
// The evaluation context of an equation or a search: variables, allowed operators, complexity
// weights, per-equation contexts, history rows and column count.

#include <cstdint>
#include <string>
#include <vector>

#include "math/model/op.hpp"
#include "math/model/operators.hpp"

namespace math {

class Bytecode;
class Data_set;
class Expression;
class Rand48;

class Context {
public:
    std::vector<std::string> variable_names;
    std::vector<op::OP_ID> allowed_ops;  // empty: the default draw set
    std::vector<double> weights = std::vector<double>(op::OP_COUNT, 1.0);
    std::vector<Context> equation_contexts;
    std::int32_t equation_count = 0;
    std::int32_t variable_count = 0;
    std::vector<std::int32_t> columns;
    std::int32_t history_rows = 0;
    std::int32_t explicit_column_count = 0;  // explicit column count; 0 derives it from columns

    // Appends a variable reading the given data column.
    void add_variable(const std::string& name, int column);
    // Removes variable i: its name and column entry; column entries above i move down by one.
    // Equation contexts and the explicit column count stay as they are.
    void remove_variable(int i);
    // Sets history rows and column count here and in every equation context, at every level.
    void set_history_and_columns(int history, int column_count);
    // The explicit column count when not 0, otherwise one more than the largest variable column.
    int column_count() const noexcept;
    // True when some equation context below this one, at any depth, allows a delay-type id.
    bool allows_delay_ops() const noexcept;
    // Rows that evaluation may use: per series, row count minus history rows when not negative.
    int usable_row_count(const Data_set& data) const noexcept;
    // Weight of an operator id; 0 for ids outside the table.
    double weight(int id) const noexcept {
        return (id >= 0 && static_cast<std::size_t>(id) < weights.size()) ? weights[static_cast<std::size_t>(id)] : 0.0;
    }

    // ---- row evaluation ----

    // This context with the operators, weights, columns, history rows and column count of
    // equation i. Precondition: 0 <= i < equation_contexts.size().
    Context equation_context(int i) const;
    // The variable names joined by ";".
    std::string variable_names_key() const;

    // ---- random draws ----

    // Whether random_op_id(bound) / random_op(max_arity) can ever accept a candidate. A list that
    // offers none would make the draw loop for ever; both draws check this before drawing.
    bool can_draw_op_id(int bound) const noexcept;
    bool can_draw_op(int max_arity) const noexcept;
    // An operator id of arity at most bound, from the allowed list (or the default draw set).
    // Throws std::invalid_argument, before any draw, when no candidate could be accepted.
    op::OP_ID random_op_id(int bound, Rand48& g) const;
    // A random operator of arity at most max_arity with every field drawn by random_value.
    // Throws std::invalid_argument, before any draw, when no candidate could be accepted.
    Op random_op(int max_arity, Rand48& g) const;
    // Sets the id and draws all four scalar fields, in a fixed order and number of draws.
    void random_value(Op& o, op::OP_ID id, Rand48& g) const;

    // ---- complexity ----

    // Sum of the weights of all nodes.
    double complexity(const Expression& tree) const noexcept;
    // Complexity of the tree the last instruction computes; 0 for an empty code.
    double bytecode_complexity(const Bytecode& code) const;
    // Complexity of the tree instruction i computes; shared instructions count once per use.
    double instruction_complexity(const Bytecode& code, int i) const;

    // ---- printing ----

    // Appends the text of one leaf or operator token. format: a printf format for constants
    // ("%.15g"), a plain text standing for every constant, or nullptr.
    void print_op(std::string& out, const Op& o, const char* format) const;
    // Whether the child at position k is to be wrapped in parentheses under the parent.
    static bool needs_parentheses(const Op& parent, const Op& child, int k) noexcept;
};

}  // namespace math
