/*
 * Builds the record a solution travels in on the legacy port: its text, its complexity, its
 * negated error as fitness, and a score computed from these and the client's row count. It also
 * merges coordinator reports into the progress accumulated since the last start.
 */
#include "server/lib/legacy/legacy_solution_record.hpp"

#include <cmath>
#include <limits>

#include "math/model/solution.hpp"
#include "search/settings.hpp"

namespace net {

std::string legacy_solution_text(const evo::Solution& solution, const evo::Settings& settings) {
    std::string text = solution.to_text(settings);
    // With more than one equation, the full text is kept.
    if (settings.context.equation_count != 1) return text;
    const std::size_t equals = text.find('=');
    // Only the first "=" splits the text: "f = x + 1" becomes " x + 1". A text without "=" is
    // returned whole.
    return equals == std::string::npos ? text : text.substr(equals + 1);
}

// For example, an error of 0.25 gives a fitness of -0.25.
float legacy_fitness(double error) noexcept { return -static_cast<float>(error); }

float legacy_score(float fitness, float complexity, std::size_t rows) noexcept {
    const float magnitude = std::fabs(fitness);
    const float floor = 1e-15f;
    const float m = std::isnan(magnitude) ? std::numeric_limits<float>::quiet_NaN()
                                          : (magnitude > floor ? magnitude : floor);
    const float log_m = static_cast<float>(std::log(static_cast<double>(m)));
    const float n = static_cast<float>(rows);
    // For example, fitness -0.5, complexity 3 and 10 rows give -6 - 10 x ln 0.5, which is about
    // 0.93.
    return static_cast<float>(-2.0 * static_cast<double>(complexity) -
                              static_cast<double>(n) * static_cast<double>(log_m));
}

void fill_solution_info(quorix::solution_info& record, const evo::Solution& solution,
                        const evo::Settings& settings, std::size_t rows) {
    record.text_ = legacy_solution_text(solution, settings);
    record.complexity_ = static_cast<float>(solution.complexity(settings));
    record.fitness_ = legacy_fitness(solution.error_on_series(settings, 0));
    record.score_ = legacy_score(record.fitness_, record.complexity_, rows);
}

void merge_progress(evo::Search_progress& accumulated, const evo::Search_progress& report) {
    // The counters take the report's values rather than adding to them, while the front keeps
    // every item inserted since the last start.
    accumulated.evaluations = report.evaluations;
    accumulated.generations = report.generations;
    accumulated.active_threads = report.active_threads;
    for (const auto& item : report.front.items) accumulated.front.insert(item);
}

}  // namespace net
