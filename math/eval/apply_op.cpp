// The operator switch of double-precision evaluation.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/eval/special_functions.hpp"
#include "math/eval/windows.hpp"

namespace math {

namespace {
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

inline bool any_nan(double a, double b) noexcept { return std::isnan(a) || std::isnan(b); }
inline double truth(bool b) noexcept { return b ? 1.0 : 0.0; }

double round_half_away(double a) noexcept {
    // The addition is rounded first: the largest double below 0.5 plus 0.5 is exactly 1.
    if (std::isnan(a)) return a;
    return a >= 0.0 ? std::floor(a + 0.5) : std::ceil(a - 0.5);
}

double logistic(double a) noexcept { return 1.0 / (std::exp(-a) + 1.0); }

struct Row_source {
    const Row_ref& ref;
    double operator()(int v) const noexcept {
        return ref.series ? ref.series->value(ref.row, v) : nan_v;
    }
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

template <class Source>
double apply(const Op& o, const Data_set& data, int series, int row, const Source& variable,
             const Context& context, const double* a) {
    // The unsigned test sends negative ids to the default branch as well.
    switch (static_cast<std::uint32_t>(o.id)) {
    case op::CONSTANT: return o.value;
    case op::INTEGER: return static_cast<double>(o.integer);
    case op::VARIABLE: return variable(o.variable);
    case op::ADD: return a[0] + a[1];
    case op::SUBTRACT: return a[0] - a[1];
    case op::MULTIPLY: return a[0] * a[1];
    case op::DIVIDE: return a[0] / a[1];
    case op::SIN: return std::sin(a[0]);
    case op::COS: return std::cos(a[0]);
    case op::NEGATE: return -a[0];
    case op::FACTORIAL: return special::tgamma(a[0] + 1.0);
    case op::POW: return std::pow(a[0], a[1]);
    case op::EXP: return std::exp(a[0]);
    case op::LOG: return std::log(a[0]);
    case op::ABS: return std::isnan(a[0]) ? a[0] : std::fabs(a[0]);
    case op::IF: return a[0] > 0.0 ? a[1] : a[2];
    case op::EQUATION_EQUAL:
    case op::EQUAL: return any_nan(a[0], a[1]) ? nan_v : truth(a[0] == a[1]);
    case op::CUSTOM0:
    case op::CUSTOM1:
    case op::CUSTOM2:
    case op::CUSTOM3: return 0.0;
    case op::CALL:
    case op::D: return nan_v;
    case op::LOGISTIC: return logistic(a[0]);
    case op::STEP: return std::isnan(a[0]) ? nan_v : truth(a[0] > 0.0);
    case op::SGN:
        if (std::isnan(a[0])) return nan_v;
        return a[0] == 0.0 ? 0.0 : (a[0] < 0.0 ? -1.0 : 1.0);
    case op::GAUSS: return std::exp(-(a[0] * a[0]));
    case op::MIN: return any_nan(a[0], a[1]) ? nan_v : (a[0] < a[1] ? a[0] : a[1]);
    case op::MAX: return any_nan(a[0], a[1]) ? nan_v : (a[0] > a[1] ? a[0] : a[1]);
    case op::MOD: return std::fmod(a[0], a[1]);
    case op::FLOOR: return std::floor(a[0]);
    case op::CEIL: return std::ceil(a[0]);
    case op::ROUND: return round_half_away(a[0]);
    case op::TAN: return std::tan(a[0]);
    case op::LESS: return any_nan(a[0], a[1]) ? nan_v : truth(a[0] < a[1]);
    case op::LESS_OR_EQUAL: return any_nan(a[0], a[1]) ? nan_v : truth(a[0] <= a[1]);
    case op::GREATER: return any_nan(a[0], a[1]) ? nan_v : truth(a[0] > a[1]);
    case op::GREATER_OR_EQUAL: return any_nan(a[0], a[1]) ? nan_v : truth(a[0] >= a[1]);
    case op::AND: return any_nan(a[0], a[1]) ? nan_v : truth(a[0] > 0.0 && a[1] > 0.0);
    case op::OR: return any_nan(a[0], a[1]) ? nan_v : truth(a[0] > 0.0 || a[1] > 0.0);
    case op::XOR: return any_nan(a[0], a[1]) ? nan_v : truth((a[0] > 0.0) != (a[1] > 0.0));
    case op::NOT: return std::isnan(a[0]) ? nan_v : truth(a[0] <= 0.0);
    case op::TANH: return std::tanh(a[0]);
    case op::SQRT: return std::sqrt(a[0]);
    case op::DELAY_COLUMN: return column_delay(data, series, row, context, o.index, o.integer);
    case op::SMA_COLUMN: return column_sma(data, series, row, context, o.index, o.integer);
    case op::DELAY:
    case op::SMA: return nan_v;
    case op::ASIN: return std::asin(a[0]);
    case op::ACOS: return std::acos(a[0]);
    case op::ATAN: return std::atan(a[0]);
    case op::ATAN2: return std::atan2(a[0], a[1]);
    case op::REQUIRE: return a[0] > 0.0 ? 0.0 : nan_v;
    case op::BETWEEN:
        if (any_nan(a[0], a[1]) || std::isnan(a[2])) return nan_v;
        return truth(a[1] <= a[0] && a[0] <= a[2]);
    case op::CONSTRAIN: {
        if (any_nan(a[0], a[1]) || std::isnan(a[2])) return nan_v;
        const double upper = a[2] < a[0] ? a[2] : a[0];
        return a[1] > upper ? a[1] : upper;
    }
    case op::VARIABLES: case op::CONSTANTS: case op::COMPLEXITY: case op::CONTAINS:
    case op::CONTAINS_OP: case op::MEAN: case op::STD: case op::MEDIAN: case op::IQR:
    case op::IQM: case op::SUM: case op::ROW_COUNT: case op::OCCURRENCES: case op::DENSITY:
        return nan_v;
    case op::ERF: return special::erf(a[0]);
    case op::ERFC: return special::erfc(a[0]);
    case op::WMA_COLUMN: return column_wma(data, series, row, context, o.index, o.integer);
    case op::MMA_COLUMN: {
        const double n = std::fabs(static_cast<double>(o.integer));
        return column_mma(data, series, row, context, o.index, o.integer, std::exp(std::log(0.001) / n));
    }
    case op::SMM_COLUMN: return column_smm(data, series, row, context, o.index, o.integer);
    case op::WMA:
    case op::MMA:
    case op::SMM: return nan_v;
    case op::SINH: return std::sinh(a[0]);
    case op::COSH: return std::cosh(a[0]);
    case op::ASINH: return special::asinh(a[0]);
    case op::ACOSH: return special::acosh(a[0]);
    case op::ATANH: return special::atanh(a[0]);
    default: return nan_v;
    }
}
}  // namespace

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
