#pragma once
// How a client of the legacy port asks its search to be run.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorix {

class search_options {
public:
    // The relationship as given, every other member its default; every party passes "0=f(0)".
    explicit search_options(std::string relationship) : search_relationship_(std::move(relationship)) {
        default_building_blocks();
    }
    // Replaces the building blocks by the eight defaults.
    void default_building_blocks() {
        building_blocks_ = {"1.23", "a", "a+b", "a-b", "a*b", "a/b", "sin(a)", "cos(a)"};
    }

    std::string search_relationship_;                   // the relationship to search for, as infix text
    std::vector<std::string> building_blocks_;          // expressions whose root operators the search may use
    float normalize_fitness_by_ = 1.0f;                 // divisor of reported fitness
    std::int32_t fitness_metric_ = 0;                   // metric id of the search
    std::int32_t solution_population_size_ = 64;        // solutions per island
    std::int32_t predictor_population_size_ = 8;        // predictors per island
    std::int32_t trainer_population_size_ = 8;          // trainers per island
    float solution_crossover_probability_ = 0.7f;       // per child
    float solution_mutation_probability_ = 0.03f;       // per instruction
    float predictor_crossover_probability_ = 0.5f;      // per child
    float predictor_mutation_probability_ = 0.06f;      // per entry
    std::string implicit_derivative_dependencies_;      // variables of the implicit-derivative metric
    std::int32_t max_delays_per_variable_ = 0;          // delay operators per variable
    float max_history_fraction_ = 0.5f;                 // of the rows, for delays
    std::int32_t min_implicit_variables_used_ = 2;      // variables an implicit solution must use
};

}  // namespace quorix
