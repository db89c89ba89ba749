#pragma once
// The evaluation context of an equation or a search: variables, allowed operators, complexity
// weights, per-equation contexts, history rows and column count.

#include <cstdint>
#include <string>
#include <vector>

#include "math/operators.hpp"

namespace math {

class Data_set;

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

    // ---- random draws ----

    // ---- complexity ----
};

}  // namespace math
