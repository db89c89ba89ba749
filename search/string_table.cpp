/*
 * Holds a table's texts column by column under a fresh random id; reads and writes outside the
 * table land on the shared empty_cell instead of failing.
 */
#include "search/string_table.hpp"

#include "search/uuid.hpp"

namespace evo {

// Negative row or column counts become zero.
String_table::String_table(int rows, int columns)
    : id(new_uuid()),
      cells(static_cast<std::size_t>(columns < 0 ? 0 : columns),
            std::vector<std::string>(static_cast<std::size_t>(rows < 0 ? 0 : rows))) {}

std::string& String_table::cell(int row, int column) {
    if (row < 0 || column < 0 || column >= column_count()) return empty_cell;
    auto& c = cells[static_cast<std::size_t>(column)];
    if (static_cast<std::size_t>(row) >= c.size()) return empty_cell;
    return c[static_cast<std::size_t>(row)];
}

const std::string& String_table::cell(int row, int column) const {
    // Delegates to the non-const overload, which only locates a cell and writes nothing.
    return const_cast<String_table*>(this)->cell(row, column);
}

}  // namespace evo
