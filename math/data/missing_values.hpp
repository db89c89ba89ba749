#pragma once
// Filling the missing (non-finite) values of one data column. Each method first lists what to
// write, reading the column as it was before the call, and only then writes the list.

#include <vector>

#include <Eigen/Dense>

namespace math {

class Context;
class Data_set;
class Data_series;

// One value to write into the filled column.
struct Fill_record {
    int series = 0;  // position in the set's series
    int row = 0;
    double value = 0.0;
};
using Fill_records = std::vector<Fill_record>;

// The fill methods; any other number leaves the data unchanged like `none`.
enum Fill_method : int {
    FILL_DROP_ROWS = 0,      // delete the rows (at or after the history rows)
    FILL_INTERPOLATE = 1,    // straight line between the nearest finite neighbours
    FILL_NEAREST_ROW = 2,    // value of the most similar complete row
    FILL_IQ_MEAN = 3,        // the series' interquartile mean of the column
    FILL_MEDIAN = 4,         // the series' median of the column
    FILL_ZERO = 5,
    FILL_CARRY_FORWARD = 6,  // the last finite value before a run of missing values
    FILL_LEAST_SQUARES = 7,  // a linear model of the column on the other columns, per series
    FILL_NONE = 8,
};

// Fills the missing values of `column` by `method`. Statistics and hashes of the set are not
// updated; methods 2 to 4 read the statistics stored in the set. The context gives the history
// row count that method 0 keeps.
void fill_missing_values(const Context& context, Data_set& data, int column, int method);

// What the method would write, without changing anything.
Fill_records build_fill_records(const Data_set& data, int column, int method);

// Writes the records into `column` (method 0 instead deletes the rows with a missing value, and
// method 8 does nothing).
void apply_fill_records(const Context& context, Data_set& data, int column, int method, const Fill_records& records);

// Design of the least-squares fill of one series: an intercept column, then every other data
// column after column 0 that is finite wherever the filled column is missing.
Eigen::MatrixXd build_design_matrix(const Data_series& series, int column, int column_count);

}  // namespace math
