#pragma once
// Delay and moving-window operators over one data column, at the current row of a series.
// The window is |n| reduced modulo the context's history row count; every failed check is NaN.
// Their loops are the window arithmetic's (window_arithmetic.hpp) over a column accessor.

#include <cstdint>

namespace math {

class Expression;

class Context;
class Data_set;

// Column of a window leaf: |index| mod the column count, or -1 when the context does not
// allow it (no columns, not read by any variable, no history rows).
long long window_column(const Data_set& data, const Context& context, int index) noexcept;
// The window of a column form in the operator switch, and the lag of the column delay in the
// row evaluator: |n| mod the history rows, not negative. The history rows are not 0.
std::int64_t column_window_length(std::int32_t n, const Context& context) noexcept;

double column_delay(const Data_set& data, int series, int row, const Context& context, int index,
                    int n) noexcept;
double column_sma(const Data_set& data, int series, int row, const Context& context, int index,
                  int n) noexcept;
double column_wma(const Data_set& data, int series, int row, const Context& context, int index,
                  int n) noexcept;
// x is the weight of the newest value in each smoothing step.
double column_mma(const Data_set& data, int series, int row, const Context& context, int index,
                  int n, double x) noexcept;
double column_smm(const Data_set& data, int series, int row, const Context& context, int index,
                  int n);

// Element m / 2 of the m values after an ascending sort, NaN values ordered last. Reorders
// the values.
double window_median(double* values, long long m) noexcept;

// True when the value of e is the same at every row and delay offset: no node of it reads the
// data at a row. A window longer than the series over such a child keeps its value; over any
// other child it gives NaN on every evaluation path, without evaluating the child once per
// offset.
bool reads_no_data(const Expression& e) noexcept;

}  // namespace math
