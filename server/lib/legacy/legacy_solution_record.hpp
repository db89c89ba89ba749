#pragma once
// How a solution travels on the legacy port: its text and its record of scores.

#include <cstddef>
#include <string>

#include "archive/legacy_solution_records.hpp"
#include "search/session/search_progress.hpp"

namespace evo {
class Settings;
class Solution;
}  // namespace evo

namespace net {

// The solution's text, without the leading "f =" when the search has one equation, so that it
// begins with the blank after the "=".
std::string legacy_solution_text(const evo::Solution& solution, const evo::Settings& settings);

// The negated error in single precision: higher is better.
float legacy_fitness(double error) noexcept;

// -2 x complexity - rows x ln(max(1e-15, |fitness|)), each factor in single precision and the
// sum in double; NaN when the fitness is NaN, and when it is infinite with no rows.
float legacy_score(float fitness, float complexity, std::size_t rows) noexcept;

// Fills the text, complexity, fitness and score of the record from the solution under the
// settings, scored on their training data; `rows` is the row count of the client's data set.
// The age is the caller's.
void fill_solution_info(quorix::solution_info& record, const evo::Solution& solution,
                        const evo::Settings& settings, std::size_t rows);

// Takes a report of the coordinator into the progress accumulated since the last start: the
// counters are the report's, and its front items join the accumulated front in their order.
void merge_progress(evo::Search_progress& accumulated, const evo::Search_progress& report);

}  // namespace net
