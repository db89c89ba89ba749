/*
 * Builds reference values for the scoring metrics from lanes, which are collected by evaluating
 * the target's two children through the same x4 and x2 calls the scorer uses. entry_lanes gives
 * four single-precision lanes per predictor entry, and pair_lanes gives double-precision pairs
 * over each series after the history rows. Each *_reference then walks that lane list in order.
 * frame_mean copies the per-lane compensated sums and the order in which lanes are combined, and
 * several references build on it. error_t turns a NaN difference into +inf before any term is
 * formed.
 */
#pragma once
// References for the metrics beyond the weighted means: the lanes of the frame collected one
// entry (evaluate_x4) or one pair (evaluate_x2) at a time, then each metric written out from
// its description, sample by sample.

#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/stats.hpp>
#include <boost/accumulators/statistics/weighted_p_square_quantile.hpp>

#include "tests/search/scoring/scoring_fixture.hpp"

namespace scoring_test {

// One lane: both sides and the weight in the path's precision, and which lane it was.
template <class Real>
struct Lane {
    // a is child 0's value, b is child 1's, w the row weight; lane picks which of the per-lane
    // accumulators in frame_mean the entry feeds.
    Real a, b, w;
    int lane;
};

// Lanes 0 .. 3 of every entry in order (rows r3, r2, r1, r0), single precision.
inline std::vector<Lane<float>> entry_lanes(const evo::Solution& solution, const std::vector<evo::Predictor_entry>& entries,
                                            const evo::Settings& settings) {
    const math::Data_set& data = settings.training_data;
    std::vector<Lane<float>> lanes;
    for (const evo::Predictor_entry& e : entries) {
        const math::Data_series& series = data.series[static_cast<std::size_t>(e.series)];
        math::Row_ref_x4 ref;
        ref.series = &series;
        std::copy(e.rows.begin(), e.rows.end(), ref.rows);
        math::Lanes_x4 a, b;
        // Both children are evaluated on the same rows and ref, so a[j] and b[j] belong to the
        // same row.
        settings.target.children[0].evaluate_x4(a, data, e.series, e.rows.data(), ref, settings.context, solution);
        settings.target.children[1].evaluate_x4(b, data, e.series, e.rows.data(), ref, settings.context, solution);
        for (int j = 0; j < 4; ++j) {
            // Lane j reads rows[3 - j]: for rows {0, 1, 2, 3}, lane 0 holds row 3 and lane 3 holds
            // row 0.
            const int r = e.rows[static_cast<std::size_t>(3 - j)];
            // A row outside 0 .. row_count - 1 gets a NaN weight, which turns its lane's sums into
            // NaN; a series without weights uses 1.
            const float w = (r < 0 || r >= series.row_count()) ? std::numeric_limits<float>::quiet_NaN()
                            : series.weights.empty()           ? 1.0f
                                                               : static_cast<float>(series.weights[static_cast<std::size_t>(r)]);
            lanes.push_back({a[j], b[j], w, j});
        }
    }
    return lanes;
}

// Rows k, k + 1 of every pair after the history rows, a last single row twice (the second at
// weight 0), double precision.
inline std::vector<Lane<double>> pair_lanes(const evo::Solution& solution, const math::Data_set& data,
                                            const evo::Settings& settings) {
    // A negative history count is treated as 0.
    const int H = std::max(settings.context.history_rows, 0);
    std::vector<Lane<double>> lanes;
    for (std::size_t si = 0; si < data.series.size(); ++si) {
        const math::Data_series& series = data.series[si];
        auto weight = [&](int r) { return series.weights.empty() ? 1.0 : series.weights[static_cast<std::size_t>(r)]; };
        auto pair = [&](int r0, int r1, double w0, double w1) {
            const int rows[2] = {r0, r1};
            const math::Row_ref_x2 ref{&series, r0, r1};
            __m128d a, b;
            settings.target.children[0].evaluate_x2(a, data, static_cast<int>(si), rows, ref, settings.context, solution);
            settings.target.children[1].evaluate_x2(b, data, static_cast<int>(si), rows, ref, settings.context, solution);
            lanes.push_back({math::lane0(a), math::lane0(b), w0, 0});
            lanes.push_back({math::lane1(a), math::lane1(b), w1, 1});
        };
        int k = H;
        // Pairs start at row H and step by 2, with weight(k) in lane 0 and weight(k + 1) in lane
        // 1. Example: with R = H + 3, the loop covers k = H and stops at k = H + 2.
        for (; k + 1 < series.row_count(); k += 2) pair(k + 1, k, weight(k), weight(k + 1));
        // An odd leftover row is evaluated twice, the copy at weight 0, so both lanes stay filled;
        // with row_count <= H, nothing is added.
        if (k < series.row_count()) pair(k, k, weight(k), 0.0);
    }
    return lanes;
}

template <class Real>
Real error_t(const Lane<Real>& l) {
    // A NaN on either side, or inf - inf, becomes +inf; +inf - 1 stays +inf, while 1 - inf stays
    // -inf.
    const Real d = l.a - l.b;
    return std::isnan(d) ? std::numeric_limits<Real>::infinity() : d;
}

// The term a row adds to the frame's sums with its weight w.
enum class Term {
    absolute,              // |t| x w
    squared,               // (w x t) x t
    squared_then_weighted  // (t x t) x w
};

// The frame's weighted mean of a term, in the lanes' precision.
template <class Real>
double frame_mean(const std::vector<Lane<Real>>& lanes, Term term) {
    // Four lanes in single precision, two in double.
    constexpr int n = sizeof(Real) == 4 ? 4 : 2;
    Real S[4] = {0, 0, 0, 0}, cS[4] = {0, 0, 0, 0}, W[4] = {0, 0, 0, 0}, cW[4] = {0, 0, 0, 0};
    for (const Lane<Real>& l : lanes) {
        const Real t = error_t(l);
        const Real x = term == Term::squared                 ? (l.w * t) * t
                       : term == Term::squared_then_weighted ? (t * t) * l.w
                                                             : std::fabs(t) * l.w;
        // Each lane keeps its own compensated sum of terms and of weights.
        kahan(S[l.lane], cS[l.lane], x);
        kahan(W[l.lane], cW[l.lane], l.w);
    }
    double total = 0.0;
    // Lanes combine from the highest index down, and lanes with total weight 0 are skipped;
    // (S/W)*W is used rather than S so rounding matches the scorer.
    for (int j = n - 1; j >= 0; --j)
        if (W[j] != 0) total += static_cast<double>((S[j] / W[j]) * W[j]);
    // The four-lane total is rounded back to Real before widening; a zero total becomes 1, so an
    // empty frame yields 0.
    double weights = n == 4 ? static_cast<double>(static_cast<Real>((W[0] + W[2]) + (W[1] + W[3])))
                            : static_cast<double>(W[0] + W[1]);
    if (weights == 0.0) weights = 1.0;
    return total / weights;
}

// Metric 2; data_side 1 for the form model = data.
template <class Real>
double normalised_reference(const std::vector<Lane<Real>>& lanes, int data_side) {
    // Weighted running mean and variance of one side: b when data_side is 1, otherwise a.
    double count = 0, sum = 0, mean = 0, var = 0;
    bool skipped = false;
    for (const Lane<Real>& l : lanes) {
        const double x = data_side == 1 ? l.b : l.a, w = l.w;
        // Zero-weight lanes before the first counted one are dropped; if all lanes were dropped
        // this way, the result is +inf.
        if (count == 0 && w == 0) {
            skipped = true;
            continue;
        }
        count += 1;
        sum += w;
        mean = ((sum - w) * mean + x * w) / sum;
        if (count > 1) var = var * (sum - w) / sum + (x - mean) * (x - mean) * w / (sum - w);
    }
    if (skipped && count == 0) return inf;
    // The variance is floored at 1e-6, and a NaN ratio becomes +inf.
    const double r = frame_mean(lanes, Term::squared) / (1e-6 > var ? 1e-6 : var);
    return std::isnan(r) ? inf : r;
}

// Metrics 3 (squared = false) and 9 (true), with the two groups written out as separate sums.
template <class Real>
double correlation_reference(const std::vector<Lane<Real>>& lanes, bool squared) {
    // Group 1 tracks a's mean and variance and the covariance with b; group 2 tracks b's variance
    // on its own sums.
    double ws1 = 0, sa = 0, n1 = 0, va = 0, sb1 = 0, cov = 0, ws2 = 0, sb2 = 0, n2 = 0, vb = 0;
    bool non_finite = false, skipped = false;
    for (const Lane<Real>& l : lanes) {
        const double a = l.a, b = l.b, w = l.w;
        // A non-finite side anywhere, even in a skipped lane, forces +inf.
        if (!std::isfinite(a) || !std::isfinite(b)) non_finite = true;
        if (n1 == 0 && w == 0) {
            skipped = true;
            continue;
        }
        ws1 += w;
        sa += a * w;
        n1 += 1;
        if (n1 > 1) va = va * (ws1 - w) / ws1 + (a - sa / ws1) * (a - sa / ws1) * w / (ws1 - w);
        sb1 += b * w;
        if (n1 > 1) cov = cov * (ws1 - w) / ws1 + (sb1 / ws1 - b) * (sa / ws1 - a) * w / (ws1 - w);
        ws2 += w;
        n2 += 1;
        sb2 += b * w;
        if (n2 > 1) vb = vb * (ws2 - w) / ws2 + (b - sb2 / ws2) * (b - sb2 / ws2) * w / (ws2 - w);
    }
    const double da = std::sqrt(va), db = std::sqrt(vb);
    const double r = cov / (std::max(1e-6, da) * std::max(1e-6, db));
    if (non_finite || (skipped && n1 == 0) || !std::isfinite(da) || !std::isfinite(db) || !std::isfinite(cov) ||
        !std::isfinite(r))
        return inf;
    if (!squared) {
        // An r above 1 is reflected and lowered by 0.1, then clamped at -1. Example: r = 1.05
        // gives 0.95 - 0.1 = 0.85, so h = 0.15.
        const double h = 1.0 - std::max(-1.0, r <= 1 ? r : (1 - (r - 1)) - 0.1);
        const double spread = std::fabs(da - db), shift = std::fabs(sa / ws1 - sb2 / ws2);
        // The log term grows with the gap between the deviations and between the means; a negative
        // or NaN result becomes +inf.
        const double v = h + 0.001 * std::log((spread * spread + 1) + shift * shift);
        return (std::isnan(v) || v < 0) ? inf : v;
    }
    // Here r above 1 reflects to 2 - r. A negative c gives q = 0 and then adds -c, so c = -0.5
    // gives v = 2 + 0.5 = 2.5.
    const double c = std::max(-1.0, r <= 1 ? r : 2 - r);
    const double q = c < 0 ? 0 : c * c;
    // The mean absolute error is scaled by the smaller deviation, floored at 1; u is capped at 2
    // when forming v.
    const double u = std::log(frame_mean(lanes, Term::absolute) / std::max(1.0, std::min(da, db)) + 1);
    double v = (1 - q) * 2 + q * std::min(2.0, u);
    if (c < 0) v = v - c;
    return std::isnan(v) ? inf : v;
}

// Metric 6 with the library's estimator itself, its samples and weights in the lanes' precision.
template <class Real>
double median_reference(const std::vector<Lane<Real>>& lanes) {
    namespace acc = boost::accumulators;
    // Samples and weights use the lanes' type, with the quantile probability set to 0.5.
    acc::accumulator_set<Real, acc::stats<acc::tag::weighted_p_square_quantile>, Real> m(
        acc::quantile_probability = 0.5);
    for (const Lane<Real>& l : lanes) m(std::fabs(error_t(l)), acc::weight = l.w);
    const double r = acc::weighted_p_square_quantile(m);
    return std::isnan(r) ? inf : r;
}

// Metric 7.
template <class Real>
double interquartile_reference(const std::vector<Lane<Real>>& lanes) {
    struct Pair {
        double e, w;
    };
    std::vector<Pair> pairs;
    for (const Lane<Real>& l : lanes) pairs.push_back({static_cast<double>(std::fabs(error_t(l))), static_cast<double>(l.w)});
    // Sorting is by error alone; NaN differences are already +inf, so they sort last.
    std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.e < y.e; });
    double S = 0, cS = 0, W = 0, cW = 0;
    // Integer bounds: n = 4 keeps positions 1 and 2, n = 2 keeps only 0, and n = 3 keeps 0 and 1.
    // With no lanes W stays 0, and the NaN quotient gives +inf.
    for (std::size_t i = pairs.size() / 4; i < 3 * pairs.size() / 4; ++i) {
        kahan(S, cS, pairs[i].e * pairs[i].w);
        kahan(W, cW, pairs[i].w);
    }
    return std::isnan(S / W) ? inf : S / W;
}

// Metrics 14 (squared) and 15.
template <class Real>
double criterion_reference(const std::vector<Lane<Real>>& lanes, bool squared, double c, double p, double n) {
    const double L = std::log(frame_mean(lanes, squared ? Term::squared_then_weighted : Term::absolute) / c + 1e-10);
    // The second summand depends only on p and n, with n - p - 1 floored at 1.
    const double r = (squared ? n * L : 2 * n * L) + (2 * p + 2 * p * (p + 1) / std::max(1.0, n - p - 1));
    return std::isnan(r) ? inf : r;
}

// Metric 11 over the lanes of a whole walk.
inline double crossing_reference(const std::vector<Lane<double>>& lanes) {
    // ra and fa hold a's last rise and fall positions, rb and fb hold b's; pos counts lanes.
    long long pos = 0, ra = 0, fa = 0, rb = 0, fb = 0;
    bool ap = false, bp = false, open = false;
    double dist = 0, cd = 0;
    auto close = [&](bool a, bool b, long long p) {
        open = false;
        if (a) fa = p;
        if (b) fb = p;
        if (ra > fb)
            kahan(dist, cd, static_cast<double>(fa - ra));
        else if (rb > fa)
            kahan(dist, cd, static_cast<double>(fb - rb));
        else {
            kahan(dist, cd, static_cast<double>(std::llabs(ra - rb)));
            if (!a) kahan(dist, cd, static_cast<double>(std::llabs(fa - fb)));
        }
    };
    for (const Lane<double>& l : lanes) {
        const bool a = l.a > 0.5, b = l.b > 0.5;
        const bool rise_a = a && !ap, rise_b = b && !bp;
        if (rise_a) ra = pos;
        if (!a && ap) fa = pos;
        if (rise_b) rb = pos;
        if (!b && bp) fb = pos;
        // An open episode closes when a is high and either side rises, or when a is low and b is
        // low or rising.
        const bool closes = a ? (rise_a || rise_b) : (!b || rise_b);
        if (open && closes) {
            close(a, b, pos);
            // After a close, the rise positions of the sides still high restart at pos.
            if (a) ra = pos;
            if (b) rb = pos;
        }
        if (!open && (a || b)) open = true;
        ap = a;
        bp = b;
        ++pos;
    }
    if (open) close(ap, bp, pos);
    // Crossing distance per lane plus a small squared-error share; with no lanes, 0/0 makes this
    // +inf.
    const double r = dist / static_cast<double>(pos) + 0.001 * frame_mean(lanes, Term::squared);
    return (std::isnan(r) || r < 0) ? inf : r;
}

// Metric 12 with the given parameters over the lanes of a whole walk.
inline double excursion_reference(const std::vector<Lane<double>>& lanes, int min_duration, double penalty, double up,
                                  double down) {
    // u is the previous lane's value, v the value at the last switch of b.
    long long k = 0, last = 0, switches = 0;
    double u = 0, v = 0, G = 0, cG = 0, Q = 0, cQ = 0;
    bool on = false;
    for (const Lane<double>& l : lanes) {
        const double E = l.a;
        const bool b = l.b > 0.5;
        if (k > 0) {
            // At each change of b, the finished stretch's move is added, scaled by up when b was
            // on and by down when it was off.
            if (on != b) {
                kahan(G, cG, on ? (u - v) * up : (v - u) * down);
                // A stretch longer than min_duration adds 0.9 * penalty; every switch after the
                // first subtracts penalty.
                if (static_cast<double>(k - last) > min_duration) kahan(G, cG, 0.9 * penalty);
                if (switches != 0) kahan(G, cG, -penalty);
                on = !on;
                ++switches;
                last = k;
                v = u;
            }
            // Q sums every step: rises scaled by up, falls by down.
            kahan(Q, cQ, E > u ? (E - u) * up : std::fabs(u - E) * down);
        } else {
            v = E;
        }
        ++k;
        u = E;
    }
    // The last stretch is closed after the loop with the same rules.
    kahan(G, cG, on ? (u - v) * up : (v - u) * down);
    if (static_cast<double>(k - last) > min_duration) kahan(G, cG, 0.9 * penalty);
    return std::isnan(-G / Q) ? inf : -G / Q;
}

// Metric 13 over the lanes of a whole walk.
inline double crossing2_reference(const std::vector<Lane<double>>& lanes) {
    long long k = 0;
    double u = 0, v = 0, G = 0, cG = 0, Q = 0, cQ = 0;
    bool in = false;
    for (const Lane<double>& l : lanes) {
        const double E = l.a;
        const bool b = l.b > 0.5;
        if (k == 0) {
            v = E;
        } else {
            // Entering a high stretch of b records the previous value; leaving it adds the change
            // since then to G.
            if (!in && b) {
                in = true;
                v = u;
            } else if (in && !b) {
                kahan(G, cG, u - v);
                in = false;
                v = u;
            }
            // Falls are multiplied by 0.0, so Q collects only rises.
            kahan(Q, cQ, E > u ? E - u : std::fabs(u - E) * 0.0);
        }
        ++k;
        u = E;
    }
    // A stretch still open at the end is added as well.
    if (in) kahan(G, cG, u - v);
    return std::isnan(-G / Q) ? inf : -G / Q;
}

}  // namespace scoring_test
