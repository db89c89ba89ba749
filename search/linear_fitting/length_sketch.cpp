// Whether a model can be written in the search's register-code length, tested on a sketch: the
// model's sum with distinct placeholder coefficients, encoded without touching the data.

#include "search/linear_fitting/code_length.hpp"
#include "search/linear_fitting/linear_fitting_population.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

math::Expression constant(double v) { return math::Expression(math::Op::constant(v)); }
math::Expression variable(int j) { return math::Expression(math::Op::var(j)); }

// Adds coefficient * term to the sketch.
void add_term(math::Expression& sketch, double coefficient, math::Expression term) {
    math::Expression product = constant(coefficient);
    product.multiply_by(std::move(term));
    sketch.add(std::move(product));
}

}  // namespace

bool Linear_fitting_population::sketch_fits(const math::Expression& sketch) {
    math::Bytecode code;
    code.encode(sketch);
    const int length = settings->solution_ops;
    // A shorter code is not padded here: only a longer one needs compaction to tell.
    if (code.size() <= length) return true;
    return bring_to_length(code, length, generator, fitted_context());
}

bool Linear_fitting_population::subset_fits_length(const std::vector<int>& subset) {
    math::Expression sketch = constant(1.0);
    for (std::size_t i = 0; i < subset.size(); ++i) add_term(sketch, static_cast<double>(i) + 2.0, variable(subset[i]));
    return sketch_fits(sketch);
}

bool Linear_fitting_population::terms_fit_length(const Term_list& terms) {
    math::Expression sketch = constant(1.0);
    for (std::size_t i = 1; i < terms.size(); ++i) add_term(sketch, static_cast<double>(i) + 2.0, terms[i]);
    return sketch_fits(sketch);
}

bool Linear_fitting_population::products_fit_length(const Product_stack& stack) {
    // Each factor stands in as an added variable, so a sketch term is as long as the product
    // with its coefficient and nothing in it folds away.
    math::Expression sketch = constant(1.0);
    for (std::size_t t = 0; t < stack.size(); ++t) {
        math::Expression term = constant(static_cast<double>(t) + 2.0);
        for (int a : stack[t]) term.add(variable(a));
        sketch.add(std::move(term));
    }
    return sketch_fits(sketch);
}

}  // namespace evo
