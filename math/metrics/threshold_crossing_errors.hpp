#pragma once
// The threshold-crossing metrics, which read the target's sides as signals in time order (a
// value above 0.5 is on; NaN is off) and judge a model by events rather than by distances:
// how far the rises and falls of the model's signal lie from the data's, and how much of a
// level's rise a switch collects. Lanes arrive in row order across all series of a call, a
// last single row of a series twice.

#include <cstdint>

#include "math/metrics/lane_sums.hpp"
#include "math/metrics/metric_blocks.hpp"

namespace math {

// Signals A = child 0 > 0.5 and B = child 1 > 0.5: the distances, in lanes, between the edges
// of overlapping episodes, plus the squared-error sums per lane.
struct Threshold_crossing_state {
    std::int64_t position = 0;  // lanes so far
    bool a_previous = false;
    bool b_previous = false;
    std::int64_t rise_a = 0;  // positions of each signal's last rise and fall
    std::int64_t fall_a = 0;
    std::int64_t rise_b = 0;
    std::int64_t fall_b = 0;
    bool open = false;  // an event is in progress
    Kahan distance;     // summed edge distances
    Kahan_x2 squared;   // w x t x t per lane
    Kahan_x2 weights;   // w per lane
};

// One pair of lanes: the squared-error sums with weights w, then lane 0's edges, then lane 1's.
void threshold_crossing_step_x2(Threshold_crossing_state& state, __m128d a, __m128d b, __m128d w) noexcept;
// Closes an event still open at the last lane; the distance per lane plus 0.001 x the
// weighted mean squared error, with NaN and negative values (no lanes) giving +inf.
double threshold_crossing_error(Threshold_crossing_state state) noexcept;

class Threshold_crossing_error_x2 {
public:
    // Takes the next row pairs of the data.
    void add(const Pair_block_x2& block) noexcept;
    // The guarded threshold-crossing error.
    double result() const noexcept { return threshold_crossing_error(state_); }

private:
    Threshold_crossing_state state_;
};

// Child 0 as a level and child 1 > 0.5 as a switch: the gain G the switch collects (the
// level's change over the lanes it is on, entered at the previous lane's level) against the
// level's total rise Q.
struct Threshold_crossing2_state {
    std::int64_t lane = 0;       // lanes so far
    double last_level = 0.0;     // u: the previous lane's level
    double entry_level = 0.0;    // v: the level at which the current state began
    bool in_position = false;    // the switch as the metric follows it
    std::int64_t switches = 0;   // changes of the switch so far
    std::int64_t last_switch = 0;
    Kahan gain;      // G
    Kahan movement;  // Q
};

// One lane of the level and the switch.
void threshold_crossing2_step(Threshold_crossing2_state& state, double level, double switch_value) noexcept;
// Closes a position still held; -G / Q, NaN giving +inf.
double threshold_crossing2_error(Threshold_crossing2_state state) noexcept;

class Threshold_crossing2_error_x2 {
public:
    // Takes the next row pairs of the data.
    void add(const Pair_block_x2& block) noexcept;
    // The guarded second threshold-crossing error.
    double result() const noexcept { return threshold_crossing2_error(state_); }

private:
    Threshold_crossing2_state state_;
};

}  // namespace math
