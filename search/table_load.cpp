// Loading variables and data rows from a table of texts.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "search/settings.hpp"
#include "search/string_table.hpp"

namespace evo {

namespace {
// A row counts as blank only when every column's cell is empty; with no columns every row is
// blank.
bool is_blank_row(const String_table& table, int row) {
    for (int c = 0; c < table.column_count(); ++c)
        if (!table.cell(row, c).empty()) return false;
    return true;
}

// Data column of table column c: one more than c, held within int.
int data_column(int c) {
    // Clamped so that the number after the last column cannot overflow int.
    return static_cast<int>(std::min<std::int64_t>(std::int64_t{c} + 1, std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

void Settings::set_data_from_table(const String_table& table, Cleaning cleaning) {
    load_table(table);
    prepare_data(cleaning);
}

void Settings::load_table(const String_table& table) {
    context.variable_names.clear();
    context.columns.clear();
    context.variable_count = 0;
    // Variable 0 is the row number, kept in data column 0; table row 1 names the other variables,
    // and row 0 is not read here.
    context.add_variable("<row>", 0);
    const int rows = table.row_count();
    const int columns = table.column_count();
    if (rows >= 2)
        for (int c = 0; c < columns; ++c) context.add_variable(table.cell(1, c), data_column(c));
    variable_options.resize(static_cast<std::size_t>(context.variable_count));

    raw_data.series.clear();
    // Starts true so the first non-blank row opens a series; every run of blank rows ends the
    // current series and the next data row opens another.
    bool previous_blank = true;
    for (int r = 2; r < rows; ++r) {
        if (is_blank_row(table, r)) {
            previous_blank = true;
            continue;
        }
        if (previous_blank) raw_data.series.emplace_back(0, data_column(columns));
        previous_blank = false;
        math::Data_series& s = raw_data.series.back();
        auto& cols = s.columns;
        // Row numbers start at 1 for table row 2.
        cols[0].push_back(static_cast<double>(r - 1));
        for (int c = 0; c < columns; ++c)
            cols[static_cast<std::size_t>(c) + 1].push_back(parse_number(table.cell(r, c)));
        s.column_statistics.resize(cols.cols());
    }
}

}  // namespace evo
