// The operator switch of double-precision evaluation: the data-reading leaves here, every
// other operator from the kernel table.

#include <cstdint>
#include <limits>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/eval/column_windows.hpp"
#include "math/eval/evaluation_frame.hpp"
#include "math/eval/operator_kernels.hpp"

namespace math {

namespace {
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

struct Row_source {
    const Row_ref& ref;
    double operator()(int v) const noexcept { return Lane_traits<double>::read_ref(ref, v); }
};

struct Vector_source {
    const std::vector<double>& values;
    double operator()(int v) const noexcept {
        return (v >= 0 && static_cast<std::size_t>(v) < values.size()) ? values[static_cast<std::size_t>(v)]
                                                                     : nan_v;
    }
};

struct Argument_source {
    const double* values;
    int count;
    double operator()(int v) const noexcept { return (v >= 0 && v < count) ? values[v] : nan_v; }
};

// The leaves that read data (the variable from its source, the column windows at the row);
// every other id takes its kernel, which is NaN for the ids the evaluators compute themselves.
template <class Source>
double apply(const Op& o, const Data_set& data, int series, int row, const Source& variable,
             const Context& context, const double* a) {
    if (o.id == op::VARIABLE) return variable(o.variable);
    if (op::is_column_window(o.id)) return column_window<double>(o, data, series, row, context);
    return kernels::of(o.id).scalar(o, a);
}
}  // namespace

double apply_at(const Op& o, const Row_frame& f, const double* a) {
    return apply(o, f.data, f.series, f.rows, Row_source{f.ref}, f.context, a);
}

double Expression::apply_op(const Op& o, const Data_set& data, int series, const int& row,
                            const Row_ref& ref, const Context& context, const double* a) {
    return apply(o, data, series, row, Row_source{ref}, context, a);
}

double Expression::apply_op(const Op& o, const Data_set& data, int series, const int& row,
                            const std::vector<double>& variables, const Context& context,
                            const double* a) {
    return apply(o, data, series, row, Vector_source{variables}, context, a);
}

double Expression::apply_op(const Op& o, const Data_set& data, int series, const int& row,
                            const double* arguments, int count, const Context& context,
                            const double* a) {
    return apply(o, data, series, row, Argument_source{arguments, count}, context, a);
}

}  // namespace math
