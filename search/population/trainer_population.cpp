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

// The value of candidates for the trainer set: each candidate's set is the trainers without
// the oldest, then the candidate. Every trainer of every set is scored anew on each judged
// predictor, as the search's evaluation count reports; only the copy of the set is spared.
class Candidate_scorer {
public:
    Candidate_scorer(const Trainer_population& population, const std::vector<Individual<Predictor>>& predictors,
                     const Settings& settings, int island_index, const Stop_request* stop)
        : trainers_(population.trainers), predictors_(predictors), settings_(settings), island_index_(island_index),
          stop_(stop), judged_(3 * predictors.size() / 4), first_kept_(trainers_.empty() ? 0 : 1) {
        const std::size_t width = trainers_.size() - first_kept_ + 1;
        scores_.resize(width);
        errors_.resize(width);
        for (std::size_t t = first_kept_; t < trainers_.size(); ++t) scores_[t - first_kept_] = trainers_[t].score;
    }

    double value(const Individual<Solution>& candidate) {
        const std::size_t last = scores_.size() - 1;
        scores_[last] = candidate.score;
        Running_variance spread;
        for (std::size_t j = 0; j < judged_; ++j) {
            const Scoring_context scoring{&settings_, &predictors_[j].genome, island_index_, stop_};
            for (std::size_t t = first_kept_; t < trainers_.size(); ++t)
                errors_[t - first_kept_] = trainers_[t].genome.error_on_rows(scoring);
            errors_[last] = candidate.genome.error_on_rows(scoring);
            spread.add(trainer_agreement_score(errors_.data(), scores_.data(), scores_.size()));
        }
        return spread.value();
    }

private:
    const std::deque<Individual<Solution>>& trainers_;
    const std::vector<Individual<Predictor>>& predictors_;
    const Settings& settings_;
    int island_index_;
    const Stop_request* stop_;
    std::size_t judged_;          // the first three quarters of the predictors
    std::size_t first_kept_;      // the oldest trainer gives way to the candidate
    std::vector<double> scores_;  // stored scores of the kept trainers, the candidate's last
    std::vector<double> errors_;  // their errors on the judged predictor's rows, likewise
};

void drop_oldest_beyond(std::deque<Individual<Solution>>& trainers, int target) {
    const std::size_t keep = static_cast<std::size_t>(std::max(target, 0));
    while (trainers.size() > keep) trainers.pop_front();
}

}  // namespace

void Trainer_population::top_up(math::Rand48& g, const Settings& settings, int island_index, const Stop_request* stop) {
    while (trainers.size() < static_cast<std::size_t>(std::max(target, 0))) {
        // Scored before it joins, so that a step abandoned while scoring adds no unscored trainer.
        Individual<Solution> added(make_random_solution(g, settings, stop), 0.0, 0);
        added.score = added.genome.error_on(settings.training_data, settings, island_index, stop);
        trainers.push_back(std::move(added));
        drop_oldest_beyond(trainers, target);
    }
}

void Trainer_population::update(const std::vector<Individual<Solution>>& solutions,
                                std::vector<Individual<Predictor>>& predictors, const Settings& settings,
                                int island_index, const Stop_request* stop) {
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
        Candidate_scorer scorer(*this, predictors, settings, island_index, stop);
        double value = -1.0;
        for (const Individual<Solution>* c : candidates) {
            const double d = scorer.value(*c);
            if (d > value && std::isfinite(d) && d < 1e9) {
                chosen = c;
                value = d;
            }
        }
    }
    Individual<Solution> added = *chosen;
    added.score = added.genome.error_on(settings.training_data, settings, island_index, stop);
    trainers.push_back(std::move(added));
    drop_oldest_beyond(trainers, target);
}

double Trainer_population::candidate_value(const std::vector<Individual<Predictor>>& predictors,
                                           const Individual<Solution>& candidate, const Settings& settings,
                                           int island_index) const {
    return Candidate_scorer(*this, predictors, settings, island_index, nullptr).value(candidate);
}

}  // namespace evo
