#pragma once
// A member of a population: a genome (a solution or a fitness predictor) with its score and age.

#include <cstdint>
#include <limits>
#include <utility>

namespace evo {

template <class Genome>
struct Individual {
    Genome genome;
    double score = std::numeric_limits<double>::infinity();  // lower is better
    std::int64_t age = 0;                                    // generations of its line, signed

    // An empty genome, score +infinity, age 0.
    Individual() = default;
    // Takes the genome over and stores score and age.
    Individual(Genome taken, double s, std::int64_t a) : genome(std::move(taken)), score(s), age(a) {}
};

}  // namespace evo
