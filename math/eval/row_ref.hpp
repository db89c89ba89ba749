#pragma once
// The position that a scalar evaluation reads its variables at.

namespace math {

class Data_series;

// A series and a row in it; callers make it name the same position as the data set, series
// index and row passed beside it.
struct Row_ref {
    const Data_series* series = nullptr;
    int row = 0;
};

}  // namespace math
