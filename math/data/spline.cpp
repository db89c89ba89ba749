#include "math/data/spline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/eval/row_ref.hpp"

namespace math {

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
// Knot gaps at or below this count as empty intervals in the recursions.
const double min_gap = 1e-10;
// One spline takes a single series up to this many points or distinct x values.
const std::size_t max_single_points = 20000;
const std::size_t window_distinct = 10000;
const std::size_t window_step_back = 5000;
// Bounds the per-call scratch of the band evaluation; derivative columns need at most 11.
const int max_degree = 60;

// The value of an input expression (x, y or weight) at one row; every point of a fit is read
// through here.
double input_at(const Expression& e, const Data_set& data, int s, int row, const Context& context) {
    const Row_ref ref{&data.series[static_cast<std::size_t>(s)], row};
    return e.evaluate_at(data, s, row, ref, context);
}

}  // namespace

// ---- symmetric bands ----

void Symmetric_band::reset(int size, int width) {
    m_ = std::max(size, 0);
    w_ = std::max(width, 0);
    v_.assign(static_cast<std::size_t>(m_) * static_cast<std::size_t>(w_ + 1), 0.0);
}

void Symmetric_band::add_outer(int first, const double* b, double scale) {
    for (int p = 0; p <= w_; ++p) {
        const int i = first + p;
        if (i >= m_) break;
        const double sb = scale * b[p];
        for (int q = 0; q <= p; ++q) at(i, first + q) += sb * b[q];
    }
}

// ---- basis ----

int Spline::basis_count() const noexcept {
    return std::max(static_cast<int>(knots.size()) - degree - 1, 0);
}

double Spline::basis(int i, double t, int k) const {
    const int K = static_cast<int>(knots.size());
    if (i < 0 || i + k + 1 >= K) return 0.0;
    if (k == 0) return (knots[i] <= t && t < knots[i + 1]) ? 1.0 : 0.0;
    const double ga = knots[i + k] - knots[i];
    const double gb = knots[i + k + 1] - knots[i + 1];
    const double alpha = ga > min_gap ? (t - knots[i]) / ga : 0.0;
    const double beta = gb > min_gap ? (knots[i + k + 1] - t) / gb : 0.0;
    return alpha * basis(i, t, k - 1) + beta * basis(i + 1, t, k - 1);
}

double Spline::basis_at(int i, double x) const {
    return basis(i, (x - x_shift) / x_scale, degree);
}

double Spline::basis_derivative(int i, double t, int r, int k) const {
    if (r <= 0) return basis(i, t, k);
    if (k <= 0) return 0.0;
    const int K = static_cast<int>(knots.size());
    if (i < 0 || i + k + 1 >= K) return 0.0;
    const double ga = knots[i + k] - knots[i];
    const double gb = knots[i + k + 1] - knots[i + 1];
    const double g = ga > min_gap ? k / ga : 0.0;
    const double h = gb > min_gap ? k / gb : 0.0;
    if (r == 1) return g * basis(i, t, k - 1) - h * basis(i + 1, t, k - 1);
    return g * basis_derivative(i, t, r - 1, k - 1) - h * basis_derivative(i + 1, t, r - 1, k - 1);
}

// The knot interval [t_i, t_{i+1}) holding t, or -1. A NaN t lies in none.
int Spline::interval_of(double t) const {
    const auto it = std::upper_bound(knots.begin(), knots.end(), t);
    if (it == knots.begin() || it == knots.end()) return -1;
    return static_cast<int>(it - knots.begin()) - 1;
}

int Spline::band_at(double t, int r, double* out) const {
    const int k = degree;
    std::fill(out, out + k + 1, 0.0);
    if (r > k) return -1;
    const int i = interval_of(t);
    if (i < 0) return -1;
    const int K = static_cast<int>(knots.size());
    // The functions that can be non-zero at t are i - k .. i; with a clamped knot vector i >= k
    // and i + k + 1 < K hold, so every knot read below exists.
    if (i < k || i + k + 1 >= K) return -1;
    // level p holds, at out[q], the value of function i - p + q of degree p (q = 0 .. p). Each
    // entry is formed exactly as the recursion forms it, with 0 for functions beyond the band,
    // so the values agree bit for bit with basis() and basis_derivative().
    double next[max_degree + 1];
    double* cur = out;
    const int base = k - r;
    cur[0] = 1.0;
    for (int p = 1; p <= k; ++p) {
        for (int q = 0; q <= p; ++q) {
            const int j = i - p + q;
            const double a = q >= 1 ? cur[q - 1] : 0.0;  // function j of degree p - 1
            const double b = q < p ? cur[q] : 0.0;       // function j + 1 of degree p - 1
            const double ga = knots[j + p] - knots[j];
            const double gb = knots[j + p + 1] - knots[j + 1];
            if (p <= base) {
                const double alpha = ga > min_gap ? (t - knots[j]) / ga : 0.0;
                const double beta = gb > min_gap ? (knots[j + p + 1] - t) / gb : 0.0;
                next[q] = alpha * a + beta * b;
            } else {
                const double g = ga > min_gap ? p / ga : 0.0;
                const double h = gb > min_gap ? p / gb : 0.0;
                next[q] = g * a - h * b;
            }
        }
        std::copy(next, next + p + 1, cur);
    }
    return i - k;
}

// ---- preparing a window ----

void Spline::set_scales(const Spline_point* points, int n, double x_width, double y_range) {
    std::vector<double> xs(static_cast<std::size_t>(n)), ys(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        xs[static_cast<std::size_t>(i)] = points[i].x;
        ys[static_cast<std::size_t>(i)] = points[i].y;
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    const std::size_t q1 = static_cast<std::size_t>(n / 4), q3 = static_cast<std::size_t>(3 * n / 4);
    double sx = 0.0, sy = 0.0;
    for (std::size_t i = q1; i < q3; ++i) {
        sx += xs[i];
        sy += ys[i];
    }
    const double count = static_cast<double>(q3 - q1);
    x_shift = sx / count;
    y_shift = sy / count;
    x_scale = x_width != 0.0 ? x_width : xs[q3] - xs[q1];
    y_scale = y_range != 0.0 ? y_range : ys[q3] - ys[q1];
}

void Spline::make_knots(const Spline_point* points, int n, int deg) {
    std::set<double> values;
    for (int i = 0; i < n; ++i) values.insert(points[i].x);
    if (values.size() < 2) values.insert(*values.begin() + 1.0);
    lo = *values.begin();
    hi = *values.rbegin();
    const double d = static_cast<double>(values.size());

    // Thinning only counts the values that are well apart.
    const double tolerance = std::max(1e-15, 0.1 * x_scale / d);
    auto prev = values.begin();
    auto cur = std::next(prev);
    while (cur != values.end() && values.size() > 2) {
        if (*cur - *prev < tolerance) {
            if (prev == values.begin()) {
                cur = values.erase(cur);
            } else {
                values.erase(prev);
                prev = cur;
                ++cur;
            }
        } else {
            prev = cur;
            ++cur;
        }
    }
    const int kept = static_cast<int>(values.size());

    std::vector<double> positions;
    const int v = std::min(kept / 2, 1000) - 1;
    positions.push_back(lo);
    if (v > 1) {
        for (int i = 1; i < v; ++i) {
            const double f = static_cast<double>(i) / v;
            positions.push_back((1.0 - f) * lo + f * hi);
        }
    }
    positions.push_back(hi);

    // Widening lengthens the end intervals so that the extreme points lie inside.
    const double widen = std::max(1e-15, 0.01 * x_scale / static_cast<double>(positions.size()));
    lo -= widen;
    hi += widen;
    positions.front() = lo;
    positions.back() = hi;

    knots.clear();
    knots.reserve(positions.size() + 2 * static_cast<std::size_t>(deg));
    for (int i = 0; i < deg; ++i) knots.push_back(positions.front());
    knots.insert(knots.end(), positions.begin(), positions.end());
    for (int i = 0; i < deg; ++i) knots.push_back(positions.back());
    for (double& t : knots) t = (t - x_shift) / x_scale;
}

void Spline::prepare(const Spline_point* points, int n, int deg, double x_width, double y_range,
                     Spline_fit_data& fit) {
    static const Spline_point origin{0.0, 0.0, 1.0};
    if (n <= 0) {
        points = &origin;
        n = 1;
        deg = 0;
        x_width = 1.0;
        y_range = 1.0;
    }
    degree = std::max(std::min({deg, n, max_degree}), 0);
    set_scales(points, n, x_width, y_range);
    make_knots(points, n, degree);

    const int m = basis_count();
    const int width = degree + 1;
    fit.n = n;
    fit.m = m;
    fit.width = width;
    fit.first.assign(static_cast<std::size_t>(n), 0);
    fit.weighted_basis.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(width), 0.0);
    fit.normal.reset(m, degree);
    fit.penalty.reset(m, degree);
    fit.weighted_gram.reset(m, degree);
    fit.right_hand_side = Eigen::VectorXd::Zero(m);
    fit.weighted_targets = Eigen::VectorXd::Zero(n);

    // Weights average 1 after scaling; all-zero weights give NaN everywhere, which is the
    // documented outcome for data that cannot be fitted.
    std::vector<double> w(static_cast<std::size_t>(n));
    double sum = 0.0, carry = 0.0;
    for (int i = 0; i < n; ++i) {
        const double wi = std::max(0.0, points[i].weight);
        w[static_cast<std::size_t>(i)] = wi;
        const double y = wi - carry;
        const double t = sum + y;
        carry = (t - sum) - y;
        sum = t;
    }
    const double factor = static_cast<double>(n) / sum;
    for (double& wi : w) wi *= factor;

    std::vector<double> b(static_cast<std::size_t>(width)), wb(static_cast<std::size_t>(width));
    for (int i = 0; i < n; ++i) {
        const double wi = w[static_cast<std::size_t>(i)];
        const double yi = (points[i].y - y_shift) / y_scale;
        const double wy = wi * yi;
        fit.weighted_targets[i] = wy;
        const int f = band_at((points[i].x - x_shift) / x_scale, 0, b.data());
        if (f < 0) continue;
        fit.first[static_cast<std::size_t>(i)] = f;
        for (int q = 0; q < width; ++q) {
            wb[static_cast<std::size_t>(q)] = wi * b[static_cast<std::size_t>(q)];
            fit.weighted_basis[static_cast<std::size_t>(i) * static_cast<std::size_t>(width) + static_cast<std::size_t>(q)] =
                wb[static_cast<std::size_t>(q)];
            fit.right_hand_side[f + q] += b[static_cast<std::size_t>(q)] * wy;
        }
        fit.normal.add_outer(f, b.data(), wi);
        fit.weighted_gram.add_outer(f, wb.data(), 1.0);
    }
    for (double t : knots) {
        const int f = band_at(t, degree, b.data());
        if (f >= 0) fit.penalty.add_outer(f, b.data(), 1.0);
    }
}

// ---- solving ----

namespace {

// L D L^T of a symmetric band without pivoting. It is backward stable for positive definite
// matrices and costs O(m w^2) instead of O(m^3); a pivot that is not clearly positive marks a
// (nearly) semidefinite system, which goes to the pivoting dense solvers instead.
class Band_ldlt {
public:
    bool factor(const Symmetric_band& normal, const Symmetric_band& penalty, double penalty_weight) {
        m_ = normal.size();
        w_ = normal.width();
        l_.reset(m_, w_);
        d_.assign(static_cast<std::size_t>(m_), 0.0);
        for (int i = 0; i < m_; ++i) {
            const int k0 = std::max(0, i - w_);
            for (int j = k0; j < i; ++j) {
                double s = normal.at(i, j) + penalty_weight * penalty.at(i, j);
                for (int k = k0; k < j; ++k) s -= l_.at(i, k) * d_[static_cast<std::size_t>(k)] * l_.at(j, k);
                l_.at(i, j) = s / d_[static_cast<std::size_t>(j)];
            }
            const double diagonal = normal.at(i, i) + penalty_weight * penalty.at(i, i);
            double s = diagonal;
            for (int k = k0; k < i; ++k) s -= l_.at(i, k) * l_.at(i, k) * d_[static_cast<std::size_t>(k)];
            if (!(s > 1e-12 * diagonal) || !std::isfinite(s)) return false;
            d_[static_cast<std::size_t>(i)] = s;
        }
        return true;
    }

    Eigen::VectorXd solve(const Eigen::VectorXd& b) const {
        Eigen::VectorXd x = b;
        for (int i = 0; i < m_; ++i)
            for (int k = std::max(0, i - w_); k < i; ++k) x[i] -= l_.at(i, k) * x[k];
        for (int i = 0; i < m_; ++i) x[i] /= d_[static_cast<std::size_t>(i)];
        for (int i = m_ - 1; i >= 0; --i)
            for (int k = i + 1; k <= std::min(m_ - 1, i + w_); ++k) x[i] -= l_.at(k, i) * x[k];
        return x;
    }

    // The entries of the inverse within the band (Takahashi's recurrence on the factor).
    Symmetric_band inverse_band() const {
        Symmetric_band z(m_, w_);
        auto zat = [&z](int a, int b) { return a >= b ? z.at(a, b) : z.at(b, a); };
        for (int i = m_ - 1; i >= 0; --i) {
            const int k1 = std::min(m_ - 1, i + w_);
            for (int j = k1; j > i; --j) {
                double s = 0.0;
                for (int k = i + 1; k <= k1; ++k) s -= l_.at(k, i) * zat(k, j);
                z.at(j, i) = s;
            }
            double s = 1.0 / d_[static_cast<std::size_t>(i)];
            for (int k = i + 1; k <= k1; ++k) s -= l_.at(k, i) * z.at(k, i);
            z.at(i, i) = s;
        }
        return z;
    }

private:
    int m_ = 0;
    int w_ = 0;
    Symmetric_band l_;  // strictly lower part of the unit lower factor
    std::vector<double> d_;
};

// L U of the same band with partial pivoting, for systems the L D L^T refuses. Rows are swapped
// only over the columns still to be eliminated, so row i holds columns i - w to i + 2w and the
// swaps are replayed on each right-hand side. Every sum runs in the order written here.
class Band_lu {
public:
    void factor(const Symmetric_band& normal, const Symmetric_band& penalty, double penalty_weight) {
        m_ = normal.size();
        w_ = normal.width();
        stride_ = 3 * static_cast<std::size_t>(w_) + 1;
        a_.assign(static_cast<std::size_t>(m_) * stride_, 0.0);
        pivots_.assign(static_cast<std::size_t>(m_), 0);
        for (int i = 0; i < m_; ++i)
            for (int j = std::max(0, i - w_); j <= i; ++j) {
                const double v = normal.at(i, j) + penalty_weight * penalty.at(i, j);
                at(i, j) = v;
                at(j, i) = v;
            }
        for (int k = 0; k < m_; ++k) {
            const int last_row = std::min(m_ - 1, k + w_);
            const int last_column = std::min(m_ - 1, k + 2 * w_);
            int p = k;
            for (int i = k + 1; i <= last_row; ++i)
                if (std::abs(at(i, k)) > std::abs(at(p, k))) p = i;
            pivots_[static_cast<std::size_t>(k)] = p;
            if (p != k)
                for (int j = k; j <= last_column; ++j) std::swap(at(k, j), at(p, j));
            const double pivot = at(k, k);
            // A zero pivot leaves the column as it is; the solve then divides by zero and the
            // fit comes out as infinities or NaN, marking a singular system.
            if (pivot == 0.0) continue;
            for (int i = k + 1; i <= last_row; ++i) {
                const double l = at(i, k) / pivot;
                at(i, k) = l;
                for (int j = k + 1; j <= last_column; ++j) at(i, j) -= l * at(k, j);
            }
        }
    }

    void solve_in_place(double* x) const {
        for (int k = 0; k < m_; ++k) {
            std::swap(x[k], x[pivots_[static_cast<std::size_t>(k)]]);
            for (int i = k + 1; i <= std::min(m_ - 1, k + w_); ++i) x[i] -= at(i, k) * x[k];
        }
        for (int i = m_ - 1; i >= 0; --i) {
            double s = x[i];
            for (int j = i + 1; j <= std::min(m_ - 1, i + 2 * w_); ++j) s -= at(i, j) * x[j];
            x[i] = s / at(i, i);
        }
    }

    // Entries (i, j) of the inverse with |i - j| <= width, at [i (2 width + 1) + j - i + width];
    // one solve per column.
    std::vector<double> inverse_band(int width) const {
        const std::size_t row = 2 * static_cast<std::size_t>(width) + 1;
        std::vector<double> z(static_cast<std::size_t>(m_) * row, 0.0);
        std::vector<double> e(static_cast<std::size_t>(m_));
        for (int j = 0; j < m_; ++j) {
            std::fill(e.begin(), e.end(), 0.0);
            e[static_cast<std::size_t>(j)] = 1.0;
            solve_in_place(e.data());
            for (int i = std::max(0, j - width); i <= std::min(m_ - 1, j + width); ++i)
                z[static_cast<std::size_t>(i) * row + static_cast<std::size_t>(j - i + width)] = e[static_cast<std::size_t>(i)];
        }
        return z;
    }

private:
    double& at(int i, int j) { return a_[static_cast<std::size_t>(i) * stride_ + static_cast<std::size_t>(j - i + w_)]; }
    double at(int i, int j) const { return a_[static_cast<std::size_t>(i) * stride_ + static_cast<std::size_t>(j - i + w_)]; }

    int m_ = 0;
    int w_ = 0;
    std::size_t stride_ = 0;
    std::vector<double> a_;  // row i holds columns i - w .. i + 2w
    std::vector<int> pivots_;
};

double weighted_rss(const Spline_fit_data& fit, const Eigen::VectorXd& c) {
    double rss = 0.0;
    for (int i = 0; i < fit.n; ++i) {
        const double* row = &fit.weighted_basis[static_cast<std::size_t>(i) * static_cast<std::size_t>(fit.width)];
        const int f = fit.first[static_cast<std::size_t>(i)];
        double fitted = 0.0;
        for (int q = 0; q < fit.width && f + q < fit.m; ++q) fitted += row[q] * c[f + q];
        const double r = fitted - fit.weighted_targets[i];
        rss += r * r;
    }
    return rss;
}

}  // namespace

void Spline::solve(const Spline_fit_data& fit, double lambda, double* score) {
    const int m = fit.m;
    const int w = fit.normal.width();
    const int gw = fit.weighted_gram.width();
    const double penalty_weight = std::pow(10.0, 15.0 * lambda - 15.0);
    Eigen::VectorXd c;
    // The GCV score needs tr(hat matrix) = tr(W B A^-1 B^T W) = tr(A^-1 (WB)^T (WB)). The Gram
    // matrix (WB)^T (WB) is banded, so only the band of A^-1 is read and the n x n hat matrix is
    // never formed.
    double trace = 0.0;
    Band_ldlt band;
    if (band.factor(fit.normal, fit.penalty, penalty_weight)) {
        c = band.solve(fit.right_hand_side);
        if (score) {
            const Symmetric_band z = band.inverse_band();
            for (int i = 0; i < m; ++i) {
                trace += z.at(i, i) * fit.weighted_gram.at(i, i);
                for (int j = std::max(0, i - gw); j < i; ++j) trace += 2.0 * z.at(i, j) * fit.weighted_gram.at(i, j);
            }
        }
    } else if (!score) {
        Eigen::MatrixXd a = Eigen::MatrixXd::Zero(m, m);
        for (int i = 0; i < m; ++i) {
            for (int j = std::max(0, i - w); j <= i; ++j) {
                const double v = fit.normal.at(i, j) + penalty_weight * fit.penalty.at(i, j);
                a(i, j) = v;
                a(j, i) = v;
            }
        }
        // The diagonal pivoting of L D L^T solves a semidefinite system too. It is unblocked:
        // its sums do not depend on the machine.
        c = a.ldlt().solve(fit.right_hand_side);
    } else {
        Band_lu lu;
        lu.factor(fit.normal, fit.penalty, penalty_weight);
        c = fit.right_hand_side;
        lu.solve_in_place(c.data());
        const std::vector<double> z = lu.inverse_band(gw);
        const std::size_t row = 2 * static_cast<std::size_t>(gw) + 1;
        for (int i = 0; i < m; ++i)
            for (int j = std::max(0, i - gw); j <= std::min(m - 1, i + gw); ++j)
                trace += z[static_cast<std::size_t>(i) * row + static_cast<std::size_t>(j - i + gw)] *
                         (j <= i ? fit.weighted_gram.at(i, j) : fit.weighted_gram.at(j, i));
    }
    if (score) {
        const double n = static_cast<double>(fit.n);
        const double dof = (n - trace) / n;
        *score = (weighted_rss(fit, c) / n) / (dof * dof);
    }
    coefficients.assign(c.data(), c.data() + c.size());
}

// ---- evaluation ----

double Spline::value(double x) const {
    if (!std::isfinite(x) || x < lo || x > hi) return nan_value;
    // A window whose x scale is 0 maps its points and knots to infinities: it has no fit.
    const double t = (x - x_shift) / x_scale;
    if (!std::isfinite(t)) return nan_value;
    double b[max_degree + 1];
    const int f = band_at(t, 0, b);
    double s = 0.0;
    if (f >= 0)
        for (int q = 0; q <= degree; ++q)
            if (static_cast<std::size_t>(f + q) < coefficients.size()) s += coefficients[static_cast<std::size_t>(f + q)] * b[q];
    return s * y_scale + y_shift;
}

double Spline::derivative(double x, int order) const {
    if (!std::isfinite(x)) return nan_value;
    if (order > degree) return 0.0;
    if (x < lo || x > hi) return nan_value;
    const double t = (x - x_shift) / x_scale;
    if (!std::isfinite(t)) return nan_value;
    double b[max_degree + 1];
    const int f = band_at(t, order, b);
    double s = 0.0;
    if (f >= 0)
        for (int q = 0; q <= degree; ++q)
            if (static_cast<std::size_t>(f + q) < coefficients.size()) s += coefficients[static_cast<std::size_t>(f + q)] * b[q];
    return s * y_scale / std::pow(x_scale, order);
}

// ---- sets ----

void Spline_set::fit_ranges(std::vector<Spline_points> lists, int degree, std::vector<Spline_fit_data>& fits) {
    splines.clear();
    fits.clear();
    std::size_t total = 0;
    for (const auto& l : lists) total += l.size();
    if (total == 0) return;

    auto prepare_one = [&](const Spline_points& pts, std::size_t s, std::size_t e, double width, double range) {
        splines.emplace_back();
        fits.emplace_back();
        splines.back().prepare(pts.data() + s, static_cast<int>(e - s), degree, width, range, fits.back());
    };

    if (lists.size() == 1 && lists[0].size() <= max_single_points) {
        prepare_one(lists[0], 0, lists[0].size(), 0.0, 0.0);
        return;
    }
    auto by_x = [](const Spline_point& a, const Spline_point& b) { return a.x < b.x; };
    for (auto& l : lists) std::sort(l.begin(), l.end(), by_x);
    if (lists.size() == 1) {
        std::size_t distinct = lists[0].empty() ? 0 : 1;
        for (std::size_t i = 1; i < lists[0].size(); ++i)
            if (lists[0][i].x != lists[0][i - 1].x) ++distinct;
        if (distinct <= max_single_points) {
            prepare_one(lists[0], 0, lists[0].size(), 0.0, 0.0);
            return;
        }
    }

    // Windows share the scales of all data, so that neighbouring fits are comparable.
    std::vector<double> xs, ys;
    xs.reserve(total);
    ys.reserve(total);
    for (const auto& l : lists)
        for (const auto& p : l) {
            xs.push_back(p.x);
            ys.push_back(p.y);
        }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    const std::size_t n = total;
    const double x_width = (xs[3 * n / 4] - xs[n / 4]) * 10000.0 / static_cast<double>(n);
    const double y_range = ys[3 * n / 4] - ys[n / 4];

    for (const auto& pts : lists) {
        const std::size_t size = pts.size();
        // A series without points gets no window; the series after it are still fitted.
        std::size_t s = 0;
        while (s < size) {
            while (s > 0 && pts[s - 1].x == pts[s].x) --s;
            std::size_t e = s, distinct = 0;
            while (e < size && distinct < window_distinct) {
                if (e == s || pts[e].x != pts[e - 1].x) ++distinct;
                ++e;
            }
            while (e < size && pts[e - 1].x == pts[e].x) ++e;
            prepare_one(pts, s, e, x_width, y_range);
            if (e >= size) break;
            std::size_t next = e - window_step_back;
            if (size - next < window_distinct) next = size - window_distinct;
            // A window holds at least window_distinct points, so the start always advances;
            // the guard only protects against a broken ordering.
            s = next > s ? next : e;
        }
    }
}

void Spline_set::choose_smoothing(std::vector<Spline_points> lists, int degree, double* lambda_out,
                                  double* score_out) {
    std::vector<Spline_fit_data> fits;
    fit_ranges(std::move(lists), degree, fits);
    auto mean_score = [&](double lambda) {
        double sum = 0.0;
        for (std::size_t k = 0; k < splines.size(); ++k) {
            double score = 0.0;
            splines[k].solve(fits[k], lambda, &score);
            sum += score;
        }
        return sum / static_cast<double>(splines.size());
    };
    double lambda = 0.5;
    double best = mean_score(lambda);
    double step = 0.1;
    for (int trial = 0; trial < 100 && std::abs(step) > 0.001; ++trial) {
        const double score = mean_score(lambda + step);
        if (best > score) {
            lambda += step;
            best = score;
            step *= 1.25;
        } else {
            step *= -0.5;
        }
    }
    for (std::size_t k = 0; k < splines.size(); ++k) splines[k].solve(fits[k], lambda);
    if (lambda_out) *lambda_out = lambda;
    if (score_out) *score_out = best;
}

Spline_set::Location Spline_set::locate(double x) const {
    // A NaN x fails neither comparison and so counts as inside; value() turns it into NaN.
    auto holds = [x](const Spline& s) { return !(x < s.lo) && !(x > s.hi); };
    const int count = static_cast<int>(splines.size());
    int first = -1, second = -1;
    for (int k = 0; k < count; ++k)
        if (holds(splines[static_cast<std::size_t>(k)])) {
            first = k;
            break;
        }
    if (first < 0) return Location{0, 0, 0.0};
    for (int k = first + 1; k < count; ++k)
        if (holds(splines[static_cast<std::size_t>(k)])) {
            second = k;
            break;
        }
    if (second < 0) return Location{first, first, 0.0};
    const double a = splines[static_cast<std::size_t>(second)].lo;
    const double b = splines[static_cast<std::size_t>(first)].hi;
    const double o = (b - a) / 8.0;
    if (x < a + o) return Location{first, first, 0.0};
    if (x > b - o) return Location{second, second, 1.0};
    const double pi = 3.14159265358979323846;
    const double f = 0.5 - 0.5 * std::cos(pi * (x - (a + o)) / std::max((b - o) - (a + o), 1e-15));
    return Location{first, second, f};
}

double Spline_set::value(double x) const {
    if (splines.empty() || !std::isfinite(x)) return nan_value;
    const Location l = locate(x);
    const Spline& s1 = splines[static_cast<std::size_t>(l.first)];
    if (l.first == l.second) return s1.value(x);
    const Spline& s2 = splines[static_cast<std::size_t>(l.second)];
    return l.weight * s2.value(x) + (1.0 - l.weight) * s1.value(x);
}

double Spline_set::derivative(double x, int order) const {
    if (splines.empty()) return nan_value;
    const Location l = locate(x);
    const Spline& s1 = splines[static_cast<std::size_t>(l.first)];
    if (l.first == l.second) return s1.derivative(x, order);
    const Spline& s2 = splines[static_cast<std::size_t>(l.second)];
    return l.weight * s2.derivative(x, order) + (1.0 - l.weight) * s1.derivative(x, order);
}

// ---- building from data ----

std::vector<Spline_points> gather_spline_points(const Data_set& data, const Expression& x, const Expression& y,
                                                const Expression& weight, const Context& context) {
    std::vector<Spline_points> lists(data.series.size());
    for (std::size_t s = 0; s < data.series.size(); ++s) {
        const int rows = data.series[s].row_count();
        for (int r = 0; r < rows; ++r) {
            const int si = static_cast<int>(s);
            const double xv = input_at(x, data, si, r, context);
            const double yv = input_at(y, data, si, r, context);
            const double wv = input_at(weight, data, si, r, context);
            if (std::isfinite(xv) && std::isfinite(yv) && std::isfinite(wv)) lists[s].push_back({xv, yv, wv});
        }
    }
    return lists;
}

std::shared_ptr<Spline_set> make_spline_set(const Data_set& data, double lambda, const Expression& x,
                                            const Expression& y, const Expression& weight,
                                            const Context& context, int degree, double* score) {
    auto set = std::make_shared<Spline_set>();
    std::vector<Spline_fit_data> fits;
    set->fit_ranges(gather_spline_points(data, x, y, weight, context), degree, fits);
    double sum = 0.0;
    for (std::size_t k = 0; k < set->splines.size(); ++k) {
        double one = 0.0;
        set->splines[k].solve(fits[k], lambda, score ? &one : nullptr);
        sum += one;
    }
    if (score) *score = sum / static_cast<double>(set->splines.size());
    return set;
}

std::shared_ptr<Spline_set> make_spline_set_gcv(const Data_set& data, const Expression& x, const Expression& y,
                                                const Expression& weight, const Context& context, int degree,
                                                double* lambda, double* score) {
    auto set = std::make_shared<Spline_set>();
    set->choose_smoothing(gather_spline_points(data, x, y, weight, context), degree, lambda, score);
    return set;
}

void smooth_variable(Data_set& data, int variable, const Expression& x, const Expression& weight,
                     const Context& context, double amount) {
    const Expression y(Op::var(variable));
    const Expression w = weight.is_row_invariant() ? Expression(Op::constant(1.0)) : weight;
    for (std::size_t s = 0; s < data.series.size(); ++s) {
        // Value caches key statistics by the content hash, which the series smoothed before
        // have changed.
        data.update_hash();
        const std::shared_ptr<Spline_set> set = make_spline_set(data, amount, x, y, w, context, 3);
        // Every abscissa is read before the column changes, in case x reads the column itself.
        const int rows = data.series[s].row_count();
        std::vector<double> values(static_cast<std::size_t>(std::max(rows, 0)));
        for (int r = 0; r < rows; ++r)
            values[static_cast<std::size_t>(r)] = set->value(input_at(x, data, static_cast<int>(s), r, context));
        Data_series& series = data.series[s];
        if (variable < 0 || variable >= series.column_count()) continue;
        auto& column = series.columns[static_cast<std::size_t>(variable)];
        for (std::size_t r = 0; r < values.size() && r < column.size(); ++r) column[r] = values[r];
    }
}

}  // namespace math
