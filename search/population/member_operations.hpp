#pragma once
// What the generic population operations do to one kind of genome: score it, mutate it, cross
// it with a partner and draw a random one. Each kind of genome has one record of static
// functions; tests hand the operations a stand-in record of the same shape instead.

#include "math/eval/predictor.hpp"
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "search/population/predictor_context.hpp"
#include "search/scoring/scoring_context.hpp"

namespace evo {

template <class Genome>
struct Member_operations;

template <>
struct Member_operations<Solution> {
    // The error on the rows of the context's predictor.
    static double score(const Solution& s, const Scoring_context& context) { return s.error_on_rows(context); }
    // Mutates at the rate; true when the solution changed.
    static bool mutate(Solution& s, double rate, math::Rand48& g, const Scoring_context& context) {
        return s.mutate(rate, g, context);
    }
    // Recombines s with the partner in place.
    static void crossover(Solution& s, const Solution& partner, math::Rand48& g, const Scoring_context& context) {
        s.crossover(partner, g, context);
    }
    // Replaces s by a random solution of the context's settings.
    static void randomize(Solution& s, math::Rand48& g, const Scoring_context& context) {
        s.randomize(g, *context.settings, context.stop);
    }
};

template <>
struct Member_operations<Predictor> {
    // How faithfully the predictor reproduces the island's trainers' scores.
    static double score(const Predictor& p, const Predictor_context& context) { return p.score_against_trainers(context); }
    // Mutates at the rate; true when the predictor changed.
    static bool mutate(Predictor& p, double rate, math::Rand48& g, const Predictor_context& context) {
        return p.mutate(rate, g, context);
    }
    // Copies a random cut of the partner into p.
    static void crossover(Predictor& p, const Predictor& partner, math::Rand48& g, const Predictor_context& context) {
        p.crossover(partner, g, context);
    }
    // Replaces p by a random predictor of the context's sample count.
    static void randomize(Predictor& p, math::Rand48& g, const Predictor_context& context) { p.randomize(g, context); }
};

}  // namespace evo
