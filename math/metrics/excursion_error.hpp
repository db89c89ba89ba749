#pragma once
// The excursion error: child 1 of the target as a switch (on above 0.5) and child 0 as a level
// in time order. While the switch is on, rises of the level are gains and falls losses; while
// it is off the reverse, each direction with its own weight. Every change of the switch after
// the first costs a penalty, 0.9 of which comes back when the state it ends lasted more than a
// minimum number of lanes. The error is -gain / the largest collectable gain, -1 at best.

#include <cstdint>

#include "math/metrics/lane_sums.hpp"
#include "math/metrics/metric_blocks.hpp"

namespace math {

// The metric's tunable parameters, with their defaults.
struct Excursion_parameters {
    int min_duration = 20;        // lanes a state must exceed to earn the refund
    double switch_penalty = 0.05; // cost of a change of the switch
    double up_weight = 1.0;       // weight of rises
    double down_weight = 1.0;     // weight of falls
};

struct Excursion_state {
    Excursion_parameters parameters;
    std::int64_t lane = 0;         // k: lanes processed so far
    double last_level = 0.0;       // u: the previous lane's level
    std::int64_t last_switch = 0;  // the lane count at the last change of the switch
    double entry_level = 0.0;      // v: the level at which the current state began
    bool on = false;               // the switch as the metric follows it
    std::int64_t switches = 0;     // changes so far
    Kahan gain;                    // G: the collected gain
    Kahan movement;                // Q: the largest collectable gain
};

// One lane of the level and the switch.
void excursion_step(Excursion_state& state, double level, double switch_value) noexcept;
// Settles the last state (with the refund, never the penalty) and gives -G / Q; NaN becomes
// +inf.
double excursion_result(Excursion_state state) noexcept;

class Excursion_error_x2 {
public:
    explicit Excursion_error_x2(const Excursion_parameters& parameters = Excursion_parameters()) noexcept {
        state_.parameters = parameters;
    }
    // Takes the next row pairs of the data.
    void add(const Pair_block_x2& block) noexcept;
    // The guarded excursion error.
    double result() const noexcept { return excursion_result(state_); }

private:
    Excursion_state state_;
};

}  // namespace math
