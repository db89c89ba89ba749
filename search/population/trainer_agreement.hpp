#pragma once
// The score of a fitness predictor from the trainers' errors on its rows: the share of trainer
// pairs it puts in the wrong order, plus a small term for how far the errors lie from the
// trainers' stored scores.

#include <cstddef>

namespace evo {

// errors[t] is trainer t's error on the predictor's rows and scores[t] its stored score, in
// population order. Lower is better; NaN becomes +inf, so fewer than two trainers give +inf.
double trainer_agreement_score(const double* errors, const double* scores, std::size_t count) noexcept;

}  // namespace evo
