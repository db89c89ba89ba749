#pragma once
// Whole-series evaluation of one expression, node by node over chunks of rows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "math/model/expression.hpp"

namespace math {

// Gives every usable row of a series the value that evaluate_x2 gives it when the series is
// walked in pairs (r0 = k + 1, r1 = k from k = max(history rows, 0); a last single row is
// paired with itself), bit for bit. The pointwise top of the tree runs one operator at a time
// over a chunk of rows, packed on the widest vector set the processor has (chunk_kernels.hpp)
// for the exactly rounded operators and through the library row by row for the functions;
// every other subtree (equation calls, windows, aggregates, occurrences, density, column
// window forms) is evaluated pair by pair with evaluate_x2, and the row-independent ones
// (aggregates, structure queries, N) once per call.
// An evaluator holds its working rows: one per thread.
class Series_evaluator_x2 {
public:
    // Rows per chunk: long enough that a step's fixed cost fades beside eight-wide work, short
    // enough that the working rows of a 30-node tree stay in the first-level cache.
    static constexpr std::size_t chunk_rows = 512;

    // Keeps a reference to the expression, which must outlive the evaluator unchanged.
    explicit Series_evaluator_x2(const Expression& e);
    // An evaluator with nothing prepared: it writes no row until prepare is called.
    Series_evaluator_x2() = default;
    Series_evaluator_x2(const Series_evaluator_x2&) = delete;
    Series_evaluator_x2& operator=(const Series_evaluator_x2&) = delete;
    ~Series_evaluator_x2();

    // Writes the values of rows max(h, 0) .. R - 1 of the series to out, in row order, and
    // returns how many it wrote. Allocates nothing.
    std::size_t evaluate(double* out, const Data_set& data, int series, const Context& context,
                         const evo::Solution& solution);
    // The same for the rows from `offset` to `offset + count - 1` after the first usable row,
    // as far as the series reaches, so that a caller can walk a long series with a buffer of
    // its own size. offset must be even: rows pair from the first usable row on.
    std::size_t evaluate_rows(double* out, const Data_set& data, int series, const Context& context,
                              const evo::Solution& solution, std::size_t offset, std::size_t count);

    // Compiles another expression in place of the last one, under the same rule, and keeps the
    // working rows when they are enough for it: an evaluator that a thread keeps allocates only
    // while its expressions grow.
    void prepare(const Expression& e);

private:
    // lane: a pointwise operator on earlier steps, by its chunk kernel or row by row.
    enum class Kind : std::uint8_t { constant, nan, variable, invariant, opaque, lane };
    struct Step {
        Kind kind = Kind::nan;
        const Expression* node = nullptr;
        int operand[3] = {-1, -1, -1};  // earlier steps; -1 reads NaN
        int operands = 0;
        int buffer = -1;
        int chunk_op = -1;  // the step's chunk kernel (chunk_kernels.hpp), -1 for none
        // Set for each call: a value shared by all rows, or rows from a column or a buffer.
        bool scalar = false;
        bool column = false;
        bool per_row_variable = false;
        double value = 0.0;
        const double* rows = nullptr;
    };

    int compile(const Expression& e);
    int add_step(Step s);

    std::vector<Step> steps_;
    std::vector<int> free_buffers_;
    int buffer_count_ = 0;
    int buffer_capacity_ = 0;  // working rows allocated, in chunks
    double* buffers_ = nullptr;
};

}  // namespace math
