#pragma once
// Penalised least-squares B-splines of one data variable against an expression of the row,
// fitted window by window and blended where windows overlap.

#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "math/data/aligned_vector.hpp"

namespace math {

class Context;
class Data_set;
class Expression;

// One sample of a fit.
struct Spline_point {
    double x = 0.0;
    double y = 0.0;
    double weight = 1.0;
};
using Spline_points = std::vector<Spline_point>;

// Lower band of a symmetric m x m matrix whose entries vanish more than `width` off the diagonal.
class Symmetric_band {
public:
    Symmetric_band() = default;
    Symmetric_band(int size, int width) { reset(size, width); }
    void reset(int size, int width);

    int size() const noexcept { return m_; }
    int width() const noexcept { return w_; }
    // Entry (i, j) with 0 <= i - j <= width.
    double& at(int i, int j) { return v_[static_cast<std::size_t>(i) * static_cast<std::size_t>(w_ + 1) + static_cast<std::size_t>(i - j)]; }
    double at(int i, int j) const { return v_[static_cast<std::size_t>(i) * static_cast<std::size_t>(w_ + 1) + static_cast<std::size_t>(i - j)]; }
    // Adds scale * b * b^T for the band vector b of width + 1 entries starting at column first.
    void add_outer(int first, const double* b, double scale);

private:
    int m_ = 0;
    int w_ = 0;
    std::vector<double> v_;
};

// The penalised least-squares problem of one window, kept only while a set is fitted. The basis
// has at most degree + 1 non-zero functions at any x, so the point rows are held as bands and the
// m x m matrices as symmetric bands; memory grows with n and m, never with n * m or m * m.
class Spline_fit_data {
public:
    int n = 0;      // points
    int m = 0;      // basis functions
    int width = 0;  // degree + 1 entries per point row
    std::vector<int> first;               // per point, the first basis function of its band
    std::vector<double> weighted_basis;   // n x width: w_i * B(i, first_i + q)
    Symmetric_band normal;                // B^T diag(w) B
    Symmetric_band penalty;               // S^T S, S the degree-th derivatives at the knots
    Symmetric_band weighted_gram;         // (diag(w) B)^T (diag(w) B), for the GCV trace
    Eigen::VectorXd right_hand_side;      // B^T (w o y')
    Eigen::VectorXd weighted_targets;     // w o y'
};

class Spline {
public:
    kx::aligned_vector<double> coefficients;  // one per basis function, normalised y units
    double lo = 0.0;                           // defined on [lo, hi], raw x units
    double hi = 0.0;
    double x_shift = 0.0;  // t = (x - x_shift) / x_scale
    double x_scale = 1.0;
    std::vector<double> knots;  // clamped, normalised, ascending
    double y_shift = 0.0;       // value = s * y_scale + y_shift
    double y_scale = 1.0;
    int degree = 0;

    // Sets scales and knots from points [points, points + n) and fills the fit data.
    void prepare(const Spline_point* points, int n, int degree, double x_width, double y_range,
                 Spline_fit_data& fit);
    // Centres and scales of x and y; a zero width or range takes the points' own quartile range.
    void set_scales(const Spline_point* points, int n, double x_width, double y_range);
    // Equally spaced knot positions over the points' x range, widened at both ends.
    void make_knots(const Spline_point* points, int n, int degree);
    // Solves for the coefficients at smoothing amount lambda; with a score address also stores
    // the generalised cross-validation score there.
    void solve(const Spline_fit_data& fit, double lambda, double* score = nullptr);

    int basis_count() const noexcept;
    // Cox-de Boor value of basis function i of degree k at normalised t (reference recursion).
    double basis(int i, double t, int k) const;
    // Basis function i of the spline's own degree at raw x.
    double basis_at(int i, double x) const;
    // Derivative of order r of basis function i of degree k at normalised t (reference recursion).
    double basis_derivative(int i, double t, int r, int k) const;
    // The degree + 1 values basis_derivative(j, t, r, degree) for j = first .. first + degree,
    // computed together in one triangle; returns first, or -1 when t lies in no knot interval
    // (then every basis function is 0 there).
    int band_at(double t, int r, double* out) const;

    // Value at raw x; NaN outside [lo, hi], for a non-finite x and in a window of x scale 0.
    double value(double x) const;
    // Derivative of the given order at raw x, in data units: NaN for a non-finite x, 0 above the
    // degree, else NaN wherever value() is.
    double derivative(double x, int order) const;

private:
    int interval_of(double t) const;
};

// An ordered set of splines, series by series and within a series by increasing x.
class Spline_set {
public:
    std::vector<Spline> splines;

    struct Location {
        int first = 0;
        int second = 0;
        double weight = 0.0;  // share of `second` in the blend
    };

    // Prepares one spline per window of the point lists; fits[k] belongs to splines[k].
    void fit_ranges(std::vector<Spline_points> lists, int degree, std::vector<Spline_fit_data>& fits);
    // Fits the lists and searches the smoothing amount with the smallest mean GCV score.
    void choose_smoothing(std::vector<Spline_points> lists, int degree, double* lambda = nullptr,
                          double* score = nullptr);

    // The spline(s) that hold x and the raised-cosine share of the second.
    Location locate(double x) const;
    // Blended value at x; NaN for an empty set, a non-finite x or an x outside every spline.
    double value(double x) const;
    // Blended derivative of the given order at x, the way derivative columns are made.
    double derivative(double x, int order) const;
};

// One list of finite (x, y, weight) points per series of the data set, rows in order.
std::vector<Spline_points> gather_spline_points(const Data_set& data, const Expression& x, const Expression& y,
                                                const Expression& weight, const Context& context);

// A set fitted with smoothing amount lambda; with a score address the mean GCV score of its
// splines is stored there (NaN for an empty set).
std::shared_ptr<Spline_set> make_spline_set(const Data_set& data, double lambda, const Expression& x,
                                            const Expression& y, const Expression& weight,
                                            const Context& context, int degree, double* score = nullptr);
// A set whose smoothing amount is chosen by generalised cross-validation.
std::shared_ptr<Spline_set> make_spline_set_gcv(const Data_set& data, const Expression& x, const Expression& y,
                                                const Expression& weight, const Context& context, int degree,
                                                double* lambda = nullptr, double* score = nullptr);

// Replaces column `variable` of every series by a cubic smoothing spline of variable `variable`
// against x, series by series, each set fitted from the data as they stand at that moment (the
// set's hash is brought up to date first). A weight expression that cannot depend on the row
// counts as weight 1.
void smooth_variable(Data_set& data, int variable, const Expression& x, const Expression& weight,
                     const Context& context, double amount);

}  // namespace math
