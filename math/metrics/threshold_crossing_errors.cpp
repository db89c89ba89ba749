#include "math/metrics/threshold_crossing_errors.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace math {

namespace {

// Ends the event at position p, where the signals are a and b: an episode that began after
// the other ended counts its own length, overlapping ones the distances of their edges.
void close_event(Threshold_crossing_state& s, bool a, bool b, std::int64_t p) noexcept {
    s.open = false;
    if (a) s.fall_a = p;
    if (b) s.fall_b = p;
    if (s.rise_a > s.fall_b) {
        s.distance.add(static_cast<double>(s.fall_a - s.rise_a));
    } else if (s.rise_b > s.fall_a) {
        s.distance.add(static_cast<double>(s.fall_b - s.rise_b));
    } else {
        s.distance.add(static_cast<double>(std::llabs(s.rise_a - s.rise_b)));
        if (!a) s.distance.add(static_cast<double>(std::llabs(s.fall_a - s.fall_b)));
    }
}

// The edges of one lane; an event closes when both signals are off, when A rises while on, or
// when B rises, and its distance depends on how the two episodes lie.
void crossing_lane(Threshold_crossing_state& s, double a_value, double b_value) noexcept {
    const bool a = a_value > 0.5;
    const bool b = b_value > 0.5;
    const bool a_rises = a && !s.a_previous;
    const bool b_rises = b && !s.b_previous;
    const std::int64_t p = s.position;
    if (a_rises) s.rise_a = p;
    if (!a && s.a_previous) s.fall_a = p;
    if (b_rises) s.rise_b = p;
    if (!b && s.b_previous) s.fall_b = p;
    if (s.open && ((!a && !b) || (a && a_rises) || b_rises)) {
        close_event(s, a, b, p);
        if (a) s.rise_a = p;
        if (b) s.rise_b = p;
    }
    if (!s.open && (a || b)) s.open = true;
    s.a_previous = a;
    s.b_previous = b;
    s.position = p + 1;
}

}  // namespace

void threshold_crossing_step_x2(Threshold_crossing_state& state, __m128d a, __m128d b, __m128d w) noexcept {
    const __m128d d = _mm_sub_pd(a, b);
    const __m128d is_nan = _mm_cmpunord_pd(d, d);
    const __m128d t = _mm_or_pd(_mm_and_pd(is_nan, _mm_set1_pd(std::numeric_limits<double>::infinity())), _mm_andnot_pd(is_nan, d));
    state.squared.add(_mm_mul_pd(_mm_mul_pd(w, t), t));
    state.weights.add(w);
    alignas(16) double av[2];
    alignas(16) double bv[2];
    _mm_store_pd(av, a);
    _mm_store_pd(bv, b);
    crossing_lane(state, av[0], bv[0]);
    crossing_lane(state, av[1], bv[1]);
}

double threshold_crossing_error(Threshold_crossing_state s) noexcept {
    // An event still open ends after the last lane, with that lane's signals.
    if (s.open) close_event(s, s.a_previous, s.b_previous, s.position);
    const double mse = weighted_mean(s.squared, s.weights);
    return guard_non_negative(s.distance.sum / static_cast<double>(s.position) + 0.001 * mse);
}

void Threshold_crossing_error_x2::add(const Pair_block_x2& block) noexcept {
    for (std::size_t p = 0; p < block.pairs; ++p)
        threshold_crossing_step_x2(state_, _mm_loadu_pd(block.data_side + 2 * p), _mm_loadu_pd(block.model_side + 2 * p),
                                   _mm_loadu_pd(block.weights + 2 * p));
}

void threshold_crossing2_step(Threshold_crossing2_state& s, double level, double switch_value) noexcept {
    const bool on = switch_value > 0.5;
    if (s.lane == 0) {
        s.last_switch = 0;
        s.entry_level = level;
    } else {
        if (!s.in_position && on) {
            s.in_position = true;
            ++s.switches;
            s.last_switch = s.lane;
            s.entry_level = s.last_level;
        } else if (s.in_position && !on) {
            s.gain.add(s.last_level - s.entry_level);
            s.in_position = false;
            ++s.switches;
            s.last_switch = s.lane;
            s.entry_level = s.last_level;
        }
        // A fall adds 0, or NaN when the change is not a number.
        s.movement.add(level > s.last_level ? level - s.last_level : std::fabs(s.last_level - level) * 0.0);
    }
    ++s.lane;
    s.last_level = level;
}

double threshold_crossing2_error(Threshold_crossing2_state s) noexcept {
    if (s.in_position) {
        s.gain.add(s.last_level - s.entry_level);
        s.in_position = false;
    }
    return guard_nan(-s.gain.sum / s.movement.sum);
}

void Threshold_crossing2_error_x2::add(const Pair_block_x2& block) noexcept {
    const std::size_t lanes = 2 * block.pairs;
    for (std::size_t i = 0; i < lanes; ++i) threshold_crossing2_step(state_, block.data_side[i], block.model_side[i]);
}

}  // namespace math
