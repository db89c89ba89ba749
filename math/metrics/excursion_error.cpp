/*
 * Runs the excursion metric one lane at a time. excursion_step follows the switch and settles a
 * state at each change, while movement adds every step's weighted size whatever the switch.
 * excursion_result settles a copy of the last state and divides.
 */
#include "math/metrics/excursion_error.hpp"

#include <cmath>

namespace math {

namespace {

// The state that ends settles at level u: on, its rise counts up; off, its fall counts down.
void settle(Excursion_state& s) noexcept {
    const Excursion_parameters& p = s.parameters;
    if (s.on)
        s.gain.add((s.last_level - s.entry_level) * p.up_weight);
    else
        s.gain.add((s.entry_level - s.last_level) * p.down_weight);
    // With min_duration 20, a state begun at lane 5 earns the refund when settled at lane 26 or
    // later.
    if (static_cast<double>(s.lane - s.last_switch) > static_cast<double>(p.min_duration))
        s.gain.add(0.9 * p.switch_penalty);
}

}  // namespace

void excursion_step(Excursion_state& s, double level, double switch_value) noexcept {
    const Excursion_parameters& p = s.parameters;
    const bool b = switch_value > 0.5;
    // The first lane only sets the entry level, and its switch value is not read.
    if (s.lane == 0) {
        s.last_switch = 0;
        s.entry_level = level;
    } else {
        if (s.on != b) {
            settle(s);
            if (s.switches != 0) s.gain.add(-p.switch_penalty);
            s.on = !s.on;
            ++s.switches;
            s.last_switch = s.lane;
            s.entry_level = s.last_level;
        }
        if (level > s.last_level)
            s.movement.add((level - s.last_level) * p.up_weight);
        else
            s.movement.add(std::fabs(s.last_level - level) * p.down_weight);
    }
    ++s.lane;
    s.last_level = level;
}

double excursion_result(Excursion_state s) noexcept {
    settle(s);
    // With no movement and no gain, 0 / 0 becomes +inf.
    return guard_nan(-s.gain.sum / s.movement.sum);
}

void Excursion_error_x2::add(const Pair_block_x2& block) noexcept {
    const std::size_t lanes = 2 * block.pairs;
    for (std::size_t i = 0; i < lanes; ++i) excursion_step(state_, block.data_side[i], block.model_side[i]);
}

}  // namespace math
