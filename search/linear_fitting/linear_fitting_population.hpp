#pragma once
// The linear-fitting worker. Beside the islands of a search it fits models of the target's
// called equation that are linear in terms of the call's arguments, by least squares on a sample
// of the training rows and within a time limit, and hands the models that enter its own front to
// the search through its result queue.

#include <atomic>
#include <cstdint>
#include <vector>

#include <Eigen/Dense>
#include <boost/shared_ptr.hpp>

#include "math/front/pareto_front.hpp"
#include "math/model/expression.hpp"
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "search/linear_fitting/fit_clock.hpp"
#include "search/population/exchange_queue.hpp"
#include "search/population/individual.hpp"
#include "search/search_log.hpp"

namespace evo {

class Settings;

// How a run ended.
enum class Fit_outcome {
    fitted,            // the strategies ran
    no_settings,       // no settings were given
    refused_share,     // offset and stride break 0 <= offset < stride
    no_target,         // no isolatable call, a call left on the data side, or no call on the other
    no_arguments,      // the call has no arguments
    design_too_large,  // the design would pass max_design_bytes
    no_finite_rows,    // no row has every value finite
    stopped,           // the stop flag was seen while the design was built
    no_equation,       // the call names an equation the search's context and solutions lack
};

// The outcome in words, for the log.
const char* describe(Fit_outcome outcome) noexcept;

// Mean and standard deviation of a strided sample of values.
struct Sample_statistics {
    double mean = 0.0;       // 0 for a constant sample
    double deviation = 1.0;  // 1 for a constant sample
};

// Whether a worker with this offset and stride fits candidate n (numbered from 1): offset + n is
// a multiple of stride. The sum is taken in 64 bits so that it cannot overflow; a stride below 1
// fits nothing rather than dividing by zero.
constexpr bool in_share(int offset, int stride, std::int64_t n) noexcept {
    return stride > 0 && (std::int64_t{offset} + n) % stride == 0;
}

// Largest design the worker builds; the training rows times the call's arguments, in doubles.
inline constexpr std::int64_t max_design_bytes = std::int64_t{256} << 20;
// Up to this many usable rows are fitted whole; above it, a random sample of sample_row_count.
inline constexpr Eigen::Index all_rows_limit = 2000;
inline constexpr Eigen::Index sample_row_count = 1000;

// The statistics each column of a candidate's design was standardised with, in column order.
using Column_statistics = std::vector<Sample_statistics>;
// The terms of a model, one per design column; term 0 is the intercept, the constant 1.0.
using Term_list = std::vector<math::Expression>;
// Argument indices of one product term, non-increasing: {a} is x_a, {a, b} is x_a * x_b.
using Product_list = std::vector<int>;
// The product terms of a model under construction, one list per term after the intercept.
using Product_stack = std::vector<Product_list>;

class Linear_fitting_population {
public:
    using Item = math::Pareto_item<Individual<Solution>, 2>;
    using Settings_ptr = boost::shared_ptr<const Settings>;

    Exchange_queue<Item> results;      // models that entered front, oldest first, for the owner
    math::Pareto_front<Individual<Solution>, 2> front;  // the worker's own front
    math::Rand48 generator;            // turns models into solutions (random parts, padding)
    std::atomic<bool> stop{false};     // set by the owner to end the work; the worker only reads it
    std::atomic<bool> running{false};  // true while the thread body runs
    Eigen::MatrixXd design;            // one row per sample row, one column per call argument
    Eigen::VectorXd rhs;               // the data side per sample row, standardised once final
    double rhs_mean = 0.0;             // mean of rhs before standardisation (0 when constant)
    double rhs_deviation = 0.0;        // its standard deviation (1 when constant)
    int equation = 0;                  // the equation the target calls, whose body is fitted
    Settings_ptr settings;             // the search's settings and prepared data
    int skip = 0;                      // candidates numbered below it are not fitted
    int offset = 0;                    // candidate n is fitted when (offset + n) mod stride is 0
    int stride = 1;                    // at least 1
    int candidates = 0;                // candidates numbered since the strategies started
    std::int64_t start_time = fit_clock_not_set;  // monotonic microseconds at the run's start
    std::int64_t time_limit = 60000000;           // microseconds the strategies may run

    Linear_fitting_population() = default;
    // Member by member; the result queue is copied under the source queue's lock.
    Linear_fitting_population(const Linear_fitting_population& source);
    // Member by member; results takes copies of the source's records and keeps its own lock.
    // Assigning a freshly constructed worker resets every member.
    Linear_fitting_population& operator=(const Linear_fitting_population& source);

    // The body of the worker's thread: marks it running, lowers the thread's priority, runs,
    // logs a skipped fit or a failure (any exception but an abandoned run) to log, and clears
    // running. Never throws.
    void thread_body(Settings_ptr new_settings, int new_offset, int new_stride, int seconds,
                     const Log_sink& log) noexcept;

    // One run: prepares the target, builds the design over the training rows, drops rows with a
    // value that is not finite, samples above all_rows_limit rows, standardises rhs and runs the
    // strategies. Allocation failures propagate; Work_abandoned when the stop flag is seen while
    // the rows are cleaned or a model is scored on the validation data.
    Fit_outcome run(Settings_ptr new_settings, int new_offset, int new_stride, int seconds);

    // Splits a copy of the target into the data side and the call side; calls left on the data
    // side become the constant 1.0. True when the data side holds no call and the call side is a
    // call.
    bool prepare_target(math::Expression& data_side, math::Expression& call_side);

    // Statistics of rhs; standardises rhs with them.
    Sample_statistics rhs_statistics();
    // Mean and population deviation of about 200 values taken at a fixed stride; (0, 1) when the
    // deviation is below 1e-10.
    static Sample_statistics sample_statistics(const Eigen::Ref<const Eigen::VectorXd>& values) noexcept;

    // Whether the run's time limit has passed, in whole elapsed seconds.
    bool time_limit_passed() const noexcept;

    // Moves the oldest queued model into out; false when none is queued.
    bool take_result(Item& out) { return results.try_pop(out); }

    // Runs the fitting strategies in their order on the prepared design and rhs: the
    // intercept-only model, the constant column, the quadratic model, the polynomials, the
    // subsets and the products of 2 to 9 terms. Fits nothing when the fitted equation may not use
    // constants, variables, add and multiply, or when its index names no equation.
    void fit_models();

    // ---- publication ----

    // Standardises every column of the design in place; returns the statistics used.
    static Column_statistics standardize_columns(Eigen::Ref<Eigen::MatrixXd> columns);
    // Numbers the candidate and, when it is this worker's, not stopped, in time and writable in
    // solution_ops instructions, fits it on rhs, scores it and offers it to the front; a model
    // that enters the front is queued in results. The candidate's error, +inf when not fitted.
    double fit_and_publish(const Eigen::Ref<const Eigen::MatrixXd>& columns, const Column_statistics& statistics,
                           const Term_list& terms);
    // Coefficients in the units of the data from those fitted on standardised columns and rhs.
    static Eigen::VectorXd unstandardize_coefficients(const Eigen::VectorXd& beta, const Column_statistics& statistics,
                                                      Sample_statistics rhs_statistics);
    // A random solution whose fitted equation holds the sum of coefficient times term and whose
    // other equations are the constant 0, all at solution_ops instructions; false when some
    // equation cannot be brought to that length.
    bool build_solution(const Eigen::VectorXd& coefficients, const Term_list& terms, Solution& out);

    // ---- length sketches: whether a model of this shape can be written in solution_ops ----

    // 1 + sum of (i + 2) * x_subset[i].
    bool subset_fits_length(const std::vector<int>& subset);
    // 1 + sum over i >= 1 of (i + 2) * terms[i].
    bool terms_fit_length(const Term_list& terms);
    // 1 + sum over t of (((t + 2) + x_a0) + x_a1 ...), as long as the products with coefficients.
    bool products_fit_length(const Product_stack& stack);

    // ---- strategies ----

    // For each argument, the polynomials of degree 8 down to 1 in it.
    void fit_polynomials();
    // Every model of the intercept and a - 1 product terms of at most k factors, the last of
    // exactly k, each term later in the enumeration than the one before; stack is the prefix.
    void enumerate_products(int k, int a, Product_stack& stack);
    // Builds and publishes the model of a complete stack.
    void fit_products(const Product_stack& stack);
    // Publishes the full model, then removes greedily the term whose removal fits best, one pass
    // per term, until only the intercept is left. Shrinks its arguments in place.
    void eliminate_backward(Eigen::MatrixXd& columns, Term_list& terms, Column_statistics& statistics);
    // Removes column, term and statistics i by moving the last ones into position i.
    static void remove_term(Eigen::Index i, Eigen::MatrixXd& columns, Term_list& terms, Column_statistics& statistics);
    // The linear models of every subset of 2 to 10 arguments.
    void fit_subsets();
    // Visits the completions of subset to size columns.cols() - 1 in lexicographic order, skipping
    // every extension of a subset whose sketch does not fit; columns is the design of that size.
    void enumerate_subsets(std::vector<int>& subset, Eigen::MatrixXd& columns);
    // The full quadratic model (at most 30 columns), trimmed from the end to a fitting sketch and
    // reduced by backward elimination.
    void fit_quadratic();

private:
    // Whether the call's equation index names an equation of the context and of its solutions.
    bool equation_in_range() const noexcept;
    // The fitted equation's context: its allowed operators and the leaves that padding draws.
    const math::Context& fitted_context() const;
    // Numbers the next candidate; true when this worker fits it.
    bool take_candidate() noexcept;
    // The publication of a numbered candidate of this worker, from the stop test on.
    double fit_taken(const Eigen::Ref<const Eigen::MatrixXd>& columns, const Column_statistics& statistics,
                     const Term_list& terms);
    // Scores a solution and offers it to the front, queueing it when it enters; its error.
    double publish(Solution solution);
    // Whether a sketch encodes to solution_ops instructions, compacted and padded when longer.
    bool sketch_fits(const math::Expression& sketch);
    // Whether the stop flag is set or the time limit has passed.
    bool should_end() const noexcept { return stop.load(std::memory_order_relaxed) || time_limit_passed(); }

    Fit_outcome build_design(const math::Expression& call_side, const math::Expression& data_side);
    // Moves every row with a value that is not finite past the returned count of usable rows.
    // Throws Work_abandoned once the stop flag is seen.
    Eigen::Index drop_non_finite_rows();
    // Keeps the first n rows of design and rhs.
    void keep_rows(Eigen::Index n);
    // Keeps sample_row_count rows drawn from the first n.
    void keep_random_sample(Eigen::Index n);
};

}  // namespace evo
