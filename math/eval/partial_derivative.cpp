// Forward-mode partial derivatives of trees, one row at a time.
#include <cmath>
#include <limits>

#include "math/eval/derivative.hpp"

namespace math {

namespace {
// NaN is the result for a node with fewer children than its rule reads and for any operator
// without a derivative rule.
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
// The square root of pi, the divisor in the slopes of erf and erfc: 2·exp(-a²)/sqrt(pi).
constexpr double sqrt_pi = 1.772453850905516;

// Builds a one-child node of the given id, with the other Op fields left default, so that a chain
// rule can evaluate cos(u) or sin(u) through evaluate_at.
Expression unary(op::OP_ID id, Expression argument) {
    Op o;
    o.id = id;
    std::vector<Expression> kids;
    kids.push_back(std::move(argument));
    return Expression(o, std::move(kids));
}

// b lies above a: greater, or not finite where a is finite.
bool above(double b, double a) noexcept { return b > a || (std::isfinite(a) && !std::isfinite(b)); }
}  // namespace

Expression sin(Expression argument) { return unary(op::SIN, std::move(argument)); }
Expression cos(Expression argument) { return unary(op::COS, std::move(argument)); }

// Slope with respect to variable index k at one row. Each rule combines children's values from
// evaluate_at with their slopes from recursive calls, so a subtree may be evaluated several times.
double Expression::partial_derivative(const Data_set& data, int series, const int& row, const Row_ref& ref,
                                      const Context& context, int k) const {
    const std::size_t n = children.size();
    auto value = [&](const Expression& e) { return e.evaluate_at(data, series, row, ref, context); };
    auto slope = [&](const Expression& e) { return e.partial_derivative(data, series, row, ref, context, k); };
    auto u = [&] { return value(children[0]); };
    auto w = [&] { return value(children[1]); };
    auto du = [&] { return slope(children[0]); };
    auto dw = [&] { return slope(children[1]); };

    // Rules that read children by position need them.
    std::size_t needs = 0;
    // Each case sets the fewest children its rule below indexes. For example, DIVIDE with one
    // child returns NaN before children[1] is read.
    switch (op.id) {
    case op::ADD: case op::SUBTRACT: case op::SIN: case op::COS: case op::NEGATE: case op::EXP: case op::LOG:
    case op::ABS: case op::LOGISTIC: case op::GAUSS: case op::TAN: case op::TANH: case op::SQRT:
    case op::ASIN: case op::ACOS: case op::ATAN: case op::ERF: case op::ERFC: case op::SINH:
    case op::COSH: case op::ASINH: case op::ACOSH: case op::ATANH:
        needs = 1;
        break;
    case op::DIVIDE: case op::POW: case op::MIN: case op::MAX: case op::ATAN2:
        needs = 2;
        break;
    case op::IF: case op::CONSTRAIN:
        needs = 3;
        break;
    default:
        break;
    }
    if (n < needs) return nan_v;

    switch (op.id) {
    case op::CONSTANT: case op::INTEGER: return 0.0;
    // Only the variable numbered k has slope 1; every other variable counts as a constant.
    case op::VARIABLE: return op.variable == k ? 1.0 : 0.0;
    case op::ADD: {
        double d = du();
        for (std::size_t i = 1; i < n; ++i) d += slope(children[i]);
        return d;
    }
    case op::SUBTRACT: {
        double d = du();
        for (std::size_t i = 1; i < n; ++i) d -= slope(children[i]);
        return d;
    }
    // Product rule for n factors: for three factors it sums u'vw + uv'w + uvw'. That is n² child
    // evaluations.
    case op::MULTIPLY: {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            double product = 1.0;
            for (std::size_t j = 0; j < n; ++j) product *= j == i ? slope(children[j]) : value(children[j]);
            sum += product;
        }
        return sum;
    }
    // Quotient rule, (u'w − uw')/w².
    case op::DIVIDE: {
        const double a = u(), b = w();
        return (du() * b - a * dw()) / (b * b);
    }
    // children[0] is a const lvalue, so it is copied into the new cos node.
    case op::SIN: return value(math::cos(children[0])) * du();
    case op::COS: return -value(math::sin(children[0])) * du();
    case op::NEGATE: return -du();
    // General power rule, a^(b−1)·(b·u' + a·ln a·w'). With a=2, b=3, u'=1 and w'=0 it gives 4·3 =
    // 12. For a negative a, ln a is NaN, and NaN·0 keeps the whole result NaN.
    case op::POW: {
        const double a = u(), b = w();
        return std::pow(a, b - 1.0) * (b * du() + a * std::log(a) * dw());
    }
    // exp(u) is the node's own value, so it is evaluated again, not rebuilt.
    case op::EXP: return value(*this) * du();
    case op::LOG: return du() / u();
    case op::ABS: {
        const double a = u();
        // Sign of a: the slope of |u| is 0 at a = 0 and NaN when a is NaN.
        const double s = std::isnan(a) ? nan_v : (a == 0.0 ? 0.0 : (a < 0.0 ? -1.0 : 1.0));
        return s * du();
    }
    // The slope of the branch the condition picks; a NaN or non-positive condition picks the third
    // child.
    case op::IF: return u() > 0.0 ? dw() : slope(children[2]);
    case op::LOGISTIC: {
        const double s = value(*this);
        return s * (1.0 - s) * du();
    }
    case op::GAUSS: {
        const double g = value(*this);
        return -2.0 * g * u() * du();
    }
    case op::MIN: case op::MAX: {
        const double a = u(), b = w();
        // The first child's slope only when it is strictly the chosen one. Ties and any NaN take
        // the second child's, so MIN(1, 1) gives w'.
        const bool first = !std::isnan(a) && !std::isnan(b) && (op.id == op::MIN ? b > a : a > b);
        return first ? du() : dw();
    }
    case op::TAN: {
        const double t = value(*this);
        // tan' = 1 + tan², from the node's own value.
        return (t * t + 1.0) * du();
    }
    case op::TANH: {
        const double t = value(*this);
        return (1.0 - t * t) * du();
    }
    case op::SQRT: return du() * 0.5 / std::sqrt(u());
    case op::ASIN: {
        const double a = u();
        return du() / std::sqrt(1.0 - a * a);
    }
    case op::ACOS: {
        const double a = u();
        return -du() / std::sqrt(1.0 - a * a);
    }
    case op::ATAN: {
        const double a = u();
        return du() / (a * a + 1.0);
    }
    case op::ATAN2: {
        const double a = u(), b = w();
        return (du() * b - dw() * a) / (b * b + a * a);
    }
    case op::CONSTRAIN: {
        // Children are value, lower and upper. lower's slope applies when lower lies above the
        // value, then the value's when upper lies above it, else upper's. For example, value 5,
        // lower 0, upper 3 gives upper's slope.
        const double a = u(), lower = w(), upper = value(children[2]);
        if (above(lower, a)) return dw();
        if (above(upper, a)) return du();
        return slope(children[2]);
    }
    case op::ERF: {
        const double a = u();
        // erf' = 2·exp(−a²)/sqrt(pi), times the chain factor.
        return 2.0 * std::exp(-a * a) * du() / sqrt_pi;
    }
    case op::ERFC: {
        const double a = u();
        return std::exp(-a * a) * -2.0 * du() / sqrt_pi;
    }
    case op::SINH: return std::cosh(u()) * du();
    case op::COSH: return std::sinh(u()) * du();
    case op::ASINH: {
        const double a = u();
        return du() / std::sqrt(a * a + 1.0);
    }
    case op::ACOSH: {
        const double a = u();
        return du() / std::sqrt(a * a - 1.0);
    }
    case op::ATANH: {
        const double a = u();
        return du() / (1.0 - a * a);
    }
    case op::EQUATION_EQUAL: case op::STEP: case op::SGN: case op::FLOOR: case op::CEIL:
    case op::ROUND: case op::EQUAL: case op::LESS: case op::LESS_OR_EQUAL: case op::GREATER:
    case op::GREATER_OR_EQUAL: case op::AND: case op::OR: case op::XOR: case op::NOT:
    case op::BETWEEN:
        // These operators are piecewise constant, so their slope is 0 everywhere, jumps included.
        return 0.0;
    default:
        break;
    }
    // Structure queries, aggregates, N and occurrences do not change with a variable at one
    // row; everything else (factorial, mod, custom functions, calls, D, windows, require,
    // density, unknown ids) has no derivative here.
    if (op.id >= op::VARIABLES && op.id <= op::OCCURRENCES) return 0.0;
    // Reached by every id not handled above and outside the VARIABLES..OCCURRENCES range.
    return nan_v;
}

}  // namespace math
