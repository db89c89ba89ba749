/*
 * Holds the variables and derived sizes of an evaluation context. add_variable keeps an explicit
 * column count that only grows. set_history_and_columns pushes history and column count down
 * through the nested equation contexts. column_count, allows_delay_ops and usable_row_count answer
 * from these fields, the last two walking the equation contexts or the data's series.
 */
#include "math/context.hpp"

#include <algorithm>
#include <limits>

#include "math/data_set.hpp"

namespace math {

void Context::add_variable(const std::string& name, int column) {
    ++variable_count;
    variable_names.push_back(name);
    columns.push_back(column);
    // Column numbers near the int limit must not overflow when one is added.
    const std::int64_t next = static_cast<std::int64_t>(column) + 1;
    // The count only grows: adding columns 4 then 1 leaves it at 5. Column 2147483647 would give
    // 2147483648, which is capped at the int32 maximum.
    const std::int64_t capped = std::min<std::int64_t>(next, std::numeric_limits<std::int32_t>::max());
    explicit_column_count = static_cast<std::int32_t>(std::max<std::int64_t>(explicit_column_count, capped));
}

void Context::set_history_and_columns(int history, int count) {
    history_rows = history;
    explicit_column_count = count;
    // Each equation context recurses into its own, so every depth is reached.
    for (auto& c : equation_contexts) c.set_history_and_columns(history, count);
}

int Context::column_count() const noexcept {
    if (explicit_column_count != 0) return explicit_column_count;
    if (columns.empty()) return 0;
    const std::int64_t m = *std::max_element(columns.begin(), columns.end());
    return static_cast<int>(std::min<std::int64_t>(m + 1, std::numeric_limits<std::int32_t>::max()));
}

bool Context::allows_delay_ops() const noexcept {
    for (const auto& c : equation_contexts) {
        // Only the equation contexts' own allowed_ops are checked, not this context's list.
        for (op::OP_ID id : c.allowed_ops)
            if (op::is_internal_variant(id)) return true;
        if (c.allows_delay_ops()) return true;
    }
    return false;
}

int Context::usable_row_count(const Data_set& data) const noexcept {
    // A negative history counts as 0. A series shorter than the history adds nothing: row counts
    // 10 and 3 with history 5 give 5 + 0 = 5. The sum is built in 64 bits and capped at the int32
    // maximum.
    const std::int64_t h = std::max(history_rows, 0);
    std::int64_t sum = 0;
    for (const auto& s : data.series) {
        const std::int64_t d = s.row_count() - h;
        if (d >= 0) sum += d;
    }
    return static_cast<int>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace math
