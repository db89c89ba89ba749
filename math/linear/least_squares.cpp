#include "math/linear/least_squares.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "math/linear/ordered_sums.hpp"

namespace math {

namespace {

// Largest working buffer, in doubles; larger systems are refused as out of memory.
constexpr Eigen::Index max_buffer = Eigen::Index(1) << 29;

void check_buffer(Eigen::Index rows, Eigen::Index cols) {
    if (rows < 0 || cols < 0) throw std::bad_alloc();
    if (cols != 0 && rows > max_buffer / cols) throw std::bad_alloc();
}

// The decomposition of a^T a and the projections every pass reuses.
struct Normal_system {
    Eigen::VectorXd s;     // singular values of a^T a
    Eigen::MatrixXd v;     // right singular vectors
    Eigen::VectorXd u_c;   // U^T a^T b
    int nonzero = 0;       // singular values not set to zero
};

Normal_system decompose(const Eigen::Ref<const Eigen::MatrixXd>& a, const Eigen::Ref<const Eigen::VectorXd>& b) {
    const Eigen::Index m = a.cols();
    const auto [normal, c] = ordered_normal_equations(a, b.data());

    // The matrix is square, so no QR preconditioning ever runs; leaving it out saves its set-up.
    Eigen::JacobiSVD<Eigen::MatrixXd, Eigen::NoQRPreconditioner> svd(normal, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Normal_system sys;
    if (svd.info() != Eigen::Success) {
        // Non-finite entries: the decomposition leaves its factors unset, so every pass must see
        // NaN rather than stale memory; the first pass then gives a NaN criterion and ends.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        sys.s = Eigen::VectorXd::Constant(m, nan);
        sys.v = Eigen::MatrixXd::Constant(m, m, nan);
        sys.u_c = Eigen::VectorXd::Constant(m, nan);
        return sys;
    }
    // A singular a^T a (repeated or dependent columns) comes out of the rotations with rounding
    // noise where its zero singular values belong; filtering by 1/noise would blow that noise up
    // into arbitrary coefficients along the null space. Values below the decomposition's own rank
    // threshold are therefore zero, exactly as if they had come out as 0.
    const Eigen::Index rank = svd.rank();
    sys.s = svd.singularValues();
    sys.s.tail(m - rank).setZero();
    sys.v = svd.matrixV();
    const Eigen::MatrixXd& u = svd.matrixU();
    sys.u_c.resize(m);
    for (Eigen::Index k = 0; k < m; ++k) sys.u_c[k] = ordered_dot(u.col(k).data(), c.data(), static_cast<std::size_t>(m));
    sys.nonzero = static_cast<int>(rank);
    return sys;
}

}  // namespace

Eigen::VectorXd least_squares_solve(const Eigen::Ref<const Eigen::MatrixXd>& a,
                                    const Eigen::Ref<const Eigen::VectorXd>& b,
                                    Information_criterion criterion, Least_squares_trace* trace,
                                    const Stop_request* stop) {
    if (a.rows() != b.size()) throw std::invalid_argument("least_squares_solve: right-hand side length differs from the row count");
    const Eigen::Index n = a.rows();
    const Eigen::Index m = a.cols();
    check_buffer(m, m);
    check_buffer(n, 1);
    if (m == 0) return Eigen::VectorXd();

    const Normal_system sys = decompose(a, b);
    const double rows = static_cast<double>(n);
    const double free_count = static_cast<double>(std::min(n, m)) - sys.nonzero;

    Eigen::VectorXd filtered(m), x(m), best(m), residual(n);
    const std::vector<const double*> a_columns = column_pointers(a);
    const std::vector<const double*> v_columns = column_pointers(sys.v);
    double best_w = std::numeric_limits<double>::infinity();
    double previous_w = std::numeric_limits<double>::infinity();
    double p = 0.5;
    double step = -0.125;
    for (int pass = 0; pass < least_squares_max_passes; ++pass) {
        // A pass reads every row once: on a large predictor's rows, well worth a look.
        abandon_if_stopped(stop);
        const double root = std::pow(10.0, 20.0 * p - 10.0);
        const double lambda = root * root;

        double shrunk = 0.0;
        for (Eigen::Index i = 0; i < m; ++i) {
            const double si = sys.s[i];
            const double denominator = si * si + lambda;
            filtered[i] = si / denominator * sys.u_c[i];
            shrunk += lambda / denominator;
        }
        const double k = free_count + shrunk;
        ordered_combination(v_columns.data(), v_columns.size(), static_cast<std::size_t>(m), filtered.data(), x.data());

        ordered_combination(a_columns.data(), a_columns.size(), static_cast<std::size_t>(n), x.data(), residual.data());
        residual -= b;
        const double rss = ordered_dot(residual.data(), residual.data(), static_cast<std::size_t>(n));
        double w = rows * std::log(rss / rows) + 2.0 * k;
        if (criterion == Information_criterion::corrected_aic) w += 2.0 * k * (k + 1.0) / std::max(1.0, rows - k - 1.0);
        if (trace) trace->passes.push_back({p, lambda, w});

        if (pass == 0 || w < best_w) {
            best = x;
            best_w = w;
        }
        if (!std::isfinite(w) && !std::isfinite(previous_w)) break;
        if (std::abs(step) < 0.001 && std::abs(w - previous_w) < 1e-6) break;
        // A NaN comparison is false, so a NaN criterion reverses and halves the step.
        step *= w < previous_w ? 1.25 : -0.5;
        p += step;
        previous_w = w;
    }
    return best;
}

}  // namespace math
