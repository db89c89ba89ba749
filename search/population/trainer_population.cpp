// Topping up and updating an island's trainer solutions.

#include <algorithm>
#include <cmath>
#include <utility>

#include "math/model/rand48.hpp"
#include "search/population/individual_order.hpp"
#include "search/population/trainer_agreement.hpp"
#include "search/population/trainer_population.hpp"
#include "search/scoring/scoring_context.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

// Population variance by count, immediate mean and variance, updated one value at a time:
// 0 for fewer than two values, NaN once a NaN or two opposite infinities enter.
class Running_variance {
public:
    void add(double x) noexcept {
        const double next = count_ + 1.0;
        mean_ = (mean_ * count_ + x) / next;
        if (count_ >= 1.0) variance_ = variance_ * count_ / next + (x - mean_) * (x - mean_) / count_;
        count_ = next;
    }
    double value() const noexcept { return variance_; }

private:
    double count_ = 0.0, mean_ = 0.0, variance_ = 0.0;
};

// The value of candidates for the trainer set. Every candidate replaces the same oldest
// trainer, so the errors of the trainers that stay are the same for all candidates: they are
// computed once per judged predictor, and each candidate adds only its own errors.
class Candidate_scorer {
public:
    Candidate_scorer(const Trainer_population& population, const std::vector<Individual<Predictor>>& predictors,
                     const Settings& settings, int island_index)
        : predictors_(predictors), settings_(settings), island_index_(island_index),
          judged_(3 * predictors.size() / 4) {
        const auto& trainers = population.trainers;
        const std::size_t kept = trainers.empty() ? 0 : trainers.size() - 1;
        width_ = kept + 1;
        scores_.resize(width_);
        errors_.resize(judged_ * width_);
        for (std::size_t t = 0; t < kept; ++t) scores_[t] = trainers[t + 1].score;
        for (std::size_t j = 0; j < judged_; ++j) {
            const Scoring_context scoring = context_of(j);
            for (std::size_t t = 0; t < kept; ++t) errors_[j * width_ + t] = trainers[t + 1].genome.error_on_rows(scoring);
        }
    }

    double value(const Individual<Solution>& candidate) {
        scores_[width_ - 1] = candidate.score;
        Running_variance spread;
        for (std::size_t j = 0; j < judged_; ++j) {
            double* row = &errors_[j * width_];
            row[width_ - 1] = candidate.genome.error_on_rows(context_of(j));
            spread.add(trainer_agreement_score(row, scores_.data(), width_));
        }
        return spread.value();
    }

private:
    Scoring_context context_of(std::size_t j) const {
        return Scoring_context{&settings_, &predictors_[j].genome, island_index_};
    }

    const std::vector<Individual<Predictor>>& predictors_;
    const Settings& settings_;
    int island_index_;
    std::size_t judged_;         // the first three quarters of the predictors
    std::size_t width_ = 0;      // trainers that stay, plus the candidate
    std::vector<double> scores_; // their stored scores, the candidate's last
    std::vector<double> errors_; // per judged predictor: their errors on its rows, the candidate's last
};

void drop_oldest_beyond(std::deque<Individual<Solution>>& trainers, int target) {
    const std::size_t keep = static_cast<std::size_t>(std::max(target, 0));
    while (trainers.size() > keep) trainers.pop_front();
}

}  // namespace

void Trainer_population::top_up(math::Rand48& g, const Settings& settings, int island_index) {
    while (trainers.size() < static_cast<std::size_t>(std::max(target, 0))) {
        trainers.emplace_back(make_random_solution(g, settings), 0.0, 0);
        Individual<Solution>& added = trainers.back();
        added.score = added.genome.error_on(settings.training_data, settings, island_index);
        drop_oldest_beyond(trainers, target);
    }
}

void Trainer_population::update(const std::vector<Individual<Solution>>& solutions,
                                std::vector<Individual<Predictor>>& predictors, const Settings& settings,
                                int island_index) {
    if (solutions.empty()) return;
    // Members that compare equal may end in any order, so sorting their addresses serves as
    // well as sorting copies.
    std::vector<const Individual<Solution>*> candidates;
    candidates.reserve(solutions.size());
    for (const Individual<Solution>& s : solutions) candidates.push_back(&s);
    std::sort(candidates.begin(), candidates.end(),
              [](const Individual<Solution>* a, const Individual<Solution>* b) { return score_order(*a, *b); });
    candidates.resize(3 * solutions.size() / 4);
    if (!predictors.empty()) sort_individuals(predictors, By_score(), Sort_kind::stable);

    // The best member by score, unless a candidate has a usable value; a NaN first member is
    // never left.
    const Individual<Solution>* chosen = &solutions.front();
    for (const Individual<Solution>& s : solutions)
        if (chosen->score > s.score) chosen = &s;
    if (!candidates.empty()) {
        Candidate_scorer scorer(*this, predictors, settings, island_index);
        double value = -1.0;
        for (const Individual<Solution>* c : candidates) {
            const double d = scorer.value(*c);
            if (d > value && std::isfinite(d) && d < 1e9) {
                chosen = c;
                value = d;
            }
        }
    }
    trainers.push_back(*chosen);
    Individual<Solution>& added = trainers.back();
    added.score = added.genome.error_on(settings.training_data, settings, island_index);
    drop_oldest_beyond(trainers, target);
}

double Trainer_population::candidate_value(const std::vector<Individual<Predictor>>& predictors,
                                           const Individual<Solution>& candidate, const Settings& settings,
                                           int island_index) const {
    return Candidate_scorer(*this, predictors, settings, island_index).value(candidate);
}

}  // namespace evo
