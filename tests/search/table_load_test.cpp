/*
 * Tests how a Settings object turns a String_table of text cells into variables and data series.
 * Row 0 is skipped, row 1 names the variables after a leading "<row>" variable, and later rows
 * become numbers, with blank rows splitting series. The helpers build a table from literal rows
 * and read back one column of a series. set_data_from_table loads and prepares in one step, while
 * load_table, set_target and apply_function_options with deferred preparation leave the working
 * data empty until prepare_data is called.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "search/settings.hpp"
#include "search/string_table.hpp"

using evo::Settings;
using evo::String_table;

namespace {
// Rows given top to bottom; row 0 holds a title that the loader ignores.
String_table table_of(const std::vector<std::vector<std::string>>& rows) {
    // The column count comes from the first row, so every later row must have at least that many
    // cells; an empty list gives a 0 by 0 table.
    const int columns = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    String_table t(static_cast<int>(rows.size()), columns);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        for (int c = 0; c < columns; ++c) t.cell(r, c) = rows[r][c];
    return t;
}

std::vector<double> column(const math::Data_series& s, int j) {
    std::vector<double> v;
    for (int r = 0; r < s.row_count(); ++r) v.push_back(s.value(r, j));
    return v;
}
}  // namespace

TEST(StringTable, CellsOutsideReadTheEmptyCell) {
    String_table t(3, 2);
    t.cell(2, 1) = "z";
    // cell(row, column) writes cells[column][row], so storage is by column.
    EXPECT_EQ(t.cells[1][2], "z");
    EXPECT_EQ(t.row_count(), 3);
    EXPECT_EQ(t.column_count(), 2);
    // Row 3 and column 2 are one past the end, and negative indices are out too; each of them
    // returns a reference to the shared empty_cell.
    for (auto [r, c] : {std::pair{3, 0}, {0, 2}, {-1, 0}, {0, -1}}) EXPECT_EQ(&t.cell(r, c), &t.empty_cell);
    // Each table gets its own id, even one built later with another size.
    EXPECT_NE(String_table(1, 1).id, t.id);
    EXPECT_EQ(String_table(0, 0).row_count(), 0);
}

TEST(TableLoad, VariablesSeriesAndRowNumbers) {
    Settings s;
    s.set_data_from_table(table_of({{"t", "t"},
                                    {"a", "b"},
                                    {"1", "x"},
                                    {"2", " 7 "},
                                    {"", ""},
                                    {"", ""},
                                    {"3", ""},
                                    {"4", "1,5"},
                                    {"", ""}}),
                          evo::Cleaning::run);
    // Column 0 holds the synthetic "<row>" variable, and the names from table row 1 follow it.
    EXPECT_EQ(s.context.variable_names, (std::vector<std::string>{"<row>", "a", "b"}));
    EXPECT_EQ(s.context.columns, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(s.variable_options.size(), 3u);
    ASSERT_EQ(s.raw_data.series.size(), 2u);
    // Row numbers count table rows from the names row: table rows 2 and 3 give 1 and 2, and after
    // the two blank rows, rows 6 and 7 give 5 and 6.
    EXPECT_EQ(column(s.raw_data.series[0], 0), (std::vector<double>{1, 2}));
    // The text x reads as 120, and " 7 " reads as 7 once its blanks are trimmed.
    EXPECT_EQ(column(s.raw_data.series[0], 2), (std::vector<double>{120, 7}));
    EXPECT_EQ(column(s.raw_data.series[1], 0), (std::vector<double>{5, 6}));
    // An empty cell inside a series gives NaN, and "1,5" reads as 15.
    EXPECT_TRUE(std::isnan(s.raw_data.series[1].value(0, 2)));
    EXPECT_EQ(s.raw_data.series[1].value(1, 2), 15);
    EXPECT_TRUE(s.raw_data.series[0].weights.empty());
    // The data are prepared: the working data follow.
    EXPECT_EQ(s.working_data.total_rows(), 4);
    EXPECT_FALSE(s.training_data.series.empty());
}

TEST(TableLoad, BlankRowsAndSmallTables) {
    Settings s;
    // A row of empty cells but one blank character is no blank row.
    s.set_data_from_table(table_of({{"t", "t"}, {"a", "b"}, {"", ""}, {" ", ""}, {"", ""}}), evo::Cleaning::run);
    // Only the row holding " " is kept, as row number 2, and its blank a cell reads as NaN.
    ASSERT_EQ(s.raw_data.series.size(), 1u);
    EXPECT_EQ(column(s.raw_data.series[0], 0), (std::vector<double>{2}));
    EXPECT_TRUE(std::isnan(s.raw_data.series[0].value(0, 1)));

    s.set_data_from_table(table_of({{"t", "t", "t"}, {"a", "b", "c"}}), evo::Cleaning::run);
    // Three named columns plus "<row>" give 4 variables, yet with no data row there is no series.
    EXPECT_EQ(s.context.variable_count, 4);
    EXPECT_TRUE(s.raw_data.series.empty());

    s.set_data_from_table(table_of({{"t", "t"}}), evo::Cleaning::run);
    // With no names row, only "<row>" remains.
    EXPECT_EQ(s.context.variable_names, (std::vector<std::string>{"<row>"}));
}

TEST(TableLoad, KeepsLeadingOptionRecordsAndOtherMembers) {
    Settings s;
    s.variable_options.resize(5);
    for (int i = 0; i < 5; ++i) s.variable_options[i].outlier_threshold = 10 + i;
    s.context.set_history_and_columns(0, 0);
    s.context.equation_contexts.resize(1);
    s.options.put("target.data_mode", 1);
    s.set_data_from_table(table_of({{"t", "t"}, {"a", "b"}, {"1", "2"}}), evo::Cleaning::run);
    // The option list is cut to the three variables and keeps the first three records with their
    // thresholds; the equation contexts and the option tree are left alone.
    ASSERT_EQ(s.variable_options.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.variable_options[i].outlier_threshold, 10 + i);
    EXPECT_EQ(s.context.equation_contexts.size(), 1u);
    // The integer put into the option tree reads back as the string "1".
    EXPECT_EQ(s.options.get<std::string>("target.data_mode"), "1");
}

TEST(TableLoad, DeferredStepsLeaveThePreparationToTheCaller) {
    const String_table table = table_of({{"t", "t"}, {"a", "b"}, {"1", "2"}, {"3", "4"}, {"5", ""}});
    Settings s;
    s.load_table(table);
    // Three data rows, the last with an empty b, make one series; nothing is prepared yet.
    EXPECT_EQ(s.raw_data.total_rows(), 3);
    EXPECT_TRUE(s.working_data.series.empty());
    EXPECT_TRUE(s.training_data.series.empty());

    // A target calling an equation, installed and applied without preparing.
    math::Op call(math::op::CALL);
    call.index = 0;
    math::Expression target(call);
    target.children.emplace_back(math::Op::var(1));
    // An empty string means the target was accepted; because equation 0 is called, one equation is
    // counted.
    EXPECT_EQ(s.set_target(target, evo::Preparation::deferred), "");
    EXPECT_TRUE(s.target_calls_equations());
    EXPECT_EQ(s.context.equation_count, 1);
    s.apply_function_options(evo::Preparation::deferred);
    EXPECT_TRUE(s.working_data.series.empty());

    // One preparation at the end gives what preparing at every step gives.
    s.prepare_data(evo::Cleaning::run);
    Settings every;
    every.set_data_from_table(table, evo::Cleaning::run);
    every.set_target(target);
    every.apply_function_options();
    EXPECT_EQ(s.working_data.hash, every.working_data.hash);
    EXPECT_EQ(s.training_data.hash, every.training_data.hash);
    EXPECT_EQ(s.validation_data.hash, every.validation_data.hash);
    EXPECT_EQ(s.working_data.column_statistics[2].mean, every.working_data.column_statistics[2].mean);

    // Without an equation call nothing is sized.
    Settings plain;
    plain.load_table(table);
    EXPECT_EQ(plain.set_target(math::Expression(math::Op::var(1)), evo::Preparation::deferred), "");
    EXPECT_FALSE(plain.target_calls_equations());
}
