#pragma once
// A candidate model: one equation (register code with used flags) per modelled output. The
// evaluators read it as the source of equation calls; the search's behaviour on it lives in
// the search layer.

#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include "math/model/register_code.hpp"
#include "math/model/stop_request.hpp"

namespace math {
class Data_set;
}

namespace evo {

class Settings;
struct Fitness_pair;
struct Scoring_context;

// Longest solution text the reader accepts; a longer one is refused unread.
inline constexpr std::size_t max_solution_text_length = std::size_t{1} << 20;

class Solution {
public:
    std::vector<Solution_equation> equations;

    int equation_count() const noexcept { return static_cast<int>(equations.size()); }

    // Hash for the table of solutions already seen: equal solutions hash alike, and so do codes
    // that differ only in instructions that do not reach an equation's output.
    std::uint32_t hash() const;
    // Structural equality for that table: as many equations, and equation by equation the same
    // tree from the last instruction (operators with the fields they use, NaN equal to NaN, then
    // the arguments). An equation without instructions equals nothing.
    bool equals(const Solution& other) const;

    // Replaces the equations by one random equation per equation of the settings, drawn in index
    // order from g (defined in search/). Passes on std::invalid_argument from the draws, and
    // then leaves the solution unchanged; so does Work_abandoned, when stop is seen between two
    // equations.
    void randomize(math::Rand48& g, const Settings& settings, const Stop_request* stop = nullptr);
    // The same with the settings a scoring record points to (its `settings` member).
    template <class Scoring_record>
    void randomize(math::Rand48& g, const Scoring_record& scoring) {
        randomize(g, *scoring.settings);
    }

    // Text form (defined in search/): "f = ..." for one equation, "f0 = ..., f1 = ..." for
    // more, "" for none. Throws std::invalid_argument when the solution has more equations than
    // the settings have equation contexts.
    std::string to_text(const Settings& settings) const;
    // Builds one equation per settings equation from a text such as "f0 = x + 1, f1 = y"; false
    // when some equation has no usable text, or the text is longer than max_solution_text_length.
    bool parse_text(const std::string& text, const Settings& settings);
    // Builds equation i from terms[i]; false when a text is longer than max_solution_text_length,
    // does not parse, is not pointwise, encodes to code taller than math::max_decoded_height or
    // does not fit solution_ops instructions.
    bool from_terms(const std::vector<std::string>& terms, const Settings& settings);

    // ---- scoring (defined in search/; each touches nothing but the evaluation counters) ----
    // Given a stop request, the scorings on whole series look at it between ranges of rows and
    // throw Work_abandoned once it is set; those on a predictor's rows take it from the context.

    // Sum over the equations the target uses of each one's weighted operator count, counted
    // as (c + 1) x 2 for an equation with invalid nesting.
    double complexity(const Settings& settings) const;
    // Sum over the equations the target uses of their tree sizes.
    double node_count(const Settings& settings) const;
    // Error on the validation data (whole series) under the island's metric, and complexity.
    Fitness_pair fitness(const Settings& settings, int island_index, const Stop_request* stop = nullptr) const;
    // The front pre-screen on the context's predictor: error, with every 128th call of the
    // process raising no positive error, and complexity halved and capped at 16.
    Fitness_pair quick_fitness(const Scoring_context& context) const;
    // Error on the given data (whole series) under the island's metric.
    double error_on(const math::Data_set& data, const Settings& settings, int island_index,
                    const Stop_request* stop = nullptr) const;
    // Error on the training data (whole series) under the island's metric.
    double error_on_series(const Settings& settings, int island_index, const Stop_request* stop = nullptr) const;
    // Error on the context's predictor rows of the training data under the island's metric.
    double error_on_rows(const Scoring_context& context) const;

    // ---- variation (defined in search/variation/) ----

    // Recombines this solution with partner, a solution of the same search (as many equations,
    // each of as many instructions): every equation crossed, or one crossed with the partner's
    // equations after it, or before it, copied whole. Reads only the context's settings. Draws
    // nothing without equations or when the partner has fewer equations or a shorter code than
    // this solution; a refused operator draw leaves this solution unchanged.
    void crossover(const Solution& partner, math::Rand48& g, const Scoring_context& context);
    // Scores the solution on the context's predictor rows, then tries one random move of one
    // constant, or of all of them, and keeps it when it scores no worse (one) or strictly
    // better (all) and finitely. Returns the score of the solution as left.
    double score_with_constant_search(math::Rand48& g, const Scoring_context& context);
    // Mutates every equation at rate r (each instruction's fields, argument shortcuts, frozen
    // subexpressions, guarded divisions, simplification and repairs), then with chance r / 16
    // refits the called equation's coefficients, and tunes the constants by one constant search
    // when a simplification or the refit rewrote the solution. True when the solution changed.
    // A throwing operator draw (std::invalid_argument) leaves the solution unchanged.
    bool mutate(double r, math::Rand48& g, const Scoring_context& context);

    // ---- linear fitting (defined in search/linear_fitting/) ----

    // Refits the additive coefficients of the equation the target calls: its body's terms get
    // one coefficient each, fitted by regularised least squares against the other side of the
    // target on the context's predictor rows, and the body becomes their sum, brought to
    // solution_ops instructions (g draws only the padding). True when that equation was
    // replaced; false, with the solution unchanged, when the operators, the metric, the target,
    // the callee or the rows allow no fit, or the fit is not finite.
    bool fit_linear_coefficients(math::Rand48& g, const Scoring_context& context);

    // ---- simplification (defined in search/) ----

    // Brings every equation to its final form (unless the settings say not to) and repairs its
    // operators; true when anything changed. An equation whose code is invalid or too large to
    // decode, or that has no context in the settings, is left as it is. Given a stop request,
    // throws Work_abandoned once it is set, with the equations done so far changed.
    bool simplify_final(math::Rand48& g, const Settings& settings, const Stop_request* stop = nullptr);
    // Repairs every equation's operators to what its context allows; true when anything changed.
    // Equations left as they are: as in simplify_final.
    bool repair_all_ops(math::Rand48& g, const Settings& settings);
};

// A new random solution, drawn as Solution::randomize draws it (defined in search/).
Solution make_random_solution(math::Rand48& g, const Settings& settings, const Stop_request* stop = nullptr);

}  // namespace evo
