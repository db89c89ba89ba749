// Scoring a fitness predictor against the island's trainers.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "math/eval/predictor.hpp"
#include "math/model/solution.hpp"
#include "search/population/predictor_context.hpp"
#include "search/population/trainer_agreement.hpp"
#include "search/population/trainer_population.hpp"
#include "search/scoring/scoring_context.hpp"

namespace evo {

// Lower is better: the share of trainer pairs ordered differently by errors and by scores, plus a
// small distance term. For errors 1,2,3 against scores 1,3,2, two of three pairs agree, giving 1/3
// plus the distance term.
double trainer_agreement_score(const double* errors, const double* scores, std::size_t count) noexcept {
    // Compensated sum of the damped distances, so that many small terms are not lost.
    double sum = 0.0, carry = 0.0;
    std::size_t counted = 0;
    for (std::size_t t = 0; t < count; ++t) {
        const double d = std::fabs(scores[t] - errors[t]);
        // Non-finite distances are skipped and also left out of the mean's count.
        if (!std::isfinite(d)) continue;
        // Each term is capped at 1; a distance of e−1 adds 0.001.
        const double y = std::min(0.001 * std::log(1.0 + d), 1.0) - carry;
        const double next = sum + y;
        carry = (next - sum) - y;
        sum = next;
        ++counted;
    }
    // With zero or one counted terms, the sum itself serves as the mean.
    const double mean = counted > 1 ? sum / static_cast<double>(counted) : sum;
    std::size_t pairs = 0, agreeing = 0;
    for (std::size_t t = 0; t < count; ++t)
        for (std::size_t u = t + 1; u < count; ++u) {
            ++pairs;
            // Ordered comparisons: a NaN on either side makes that side false.
            agreeing += (errors[t] < errors[u]) == (scores[t] < scores[u]);
        }
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Fewer than two trainers leave no pairs to compare.
    if (pairs == 0) return inf;  // no order to reproduce
    const double score =
        static_cast<double>(pairs - agreeing) / static_cast<double>(pairs) + 0.001 * std::log(1.0 + mean);
    // A NaN from the distance term is reported as infinity.
    return std::isnan(score) ? inf : score;
}

double Predictor::score_against_trainers(const Predictor_context& context) const {
    // A null trainers pointer counts as no trainers, so the score becomes infinity.
    const std::size_t count = context.trainers ? context.trainers->trainers.size() : 0;
    // Room for the usual trainer counts without allocating.
    constexpr std::size_t local = 32;
    alignas(16) double local_errors[local] = {}, local_scores[local] = {};
    std::vector<double> heap;
    double* errors = local_errors;
    double* scores = local_scores;
    // Above 32 trainers, one heap block holds both arrays, with errors in its first half.
    if (count > local) {
        heap.resize(2 * count);
        errors = heap.data();
        scores = heap.data() + count;
    }
    // Each trainer's error is measured on this predictor's rows and compared with the score the
    // trainer already carries.
    const Scoring_context scoring{context.settings, this, context.island_index, context.stop};
    for (std::size_t t = 0; t < count; ++t) {
        const Individual<Solution>& trainer = context.trainers->trainers[t];
        errors[t] = trainer.genome.error_on_rows(scoring);
        scores[t] = trainer.score;
    }
    return trainer_agreement_score(errors, scores, count);
}

}  // namespace evo
