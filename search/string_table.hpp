#pragma once
// A rectangular table of texts held column by column, through which a data set given as text
// reaches a settings record.

#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

namespace evo {

class String_table {
public:
    std::string name;
    boost::uuids::uuid id;
    std::vector<std::vector<std::string>> cells;  // cells[column][row]
    std::string empty_cell;                       // stands for every cell outside the table

    String_table(int rows, int columns);

    int row_count() const noexcept { return cells.empty() ? 0 : static_cast<int>(cells.front().size()); }
    int column_count() const noexcept { return static_cast<int>(cells.size()); }
    // The cell, or empty_cell outside the table.
    std::string& cell(int row, int column);
    const std::string& cell(int row, int column) const;
};

// The number a table cell holds: plain numbers, thousands commas, "$", negatives in
// parentheses, "%", K/M/G suffixes, a decimal comma, or a single character's code; NaN else.
double parse_number(const std::string& text);
// The core conversion of parse_number: true when the whole text is a number, then in out.
bool try_parse_number(const std::string& text, double& out);

}  // namespace evo
