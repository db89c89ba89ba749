#pragma once
// Expression trees: an operator with an ordered list of child trees. The members are grouped by
// concept, each group headed by the file that defines it.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "math/eval/lane_declarations.hpp"
#include "math/eval/row_ref.hpp"
#include "math/model/op.hpp"

namespace evo {
class Solution;
}

namespace math {

class Bytecode;
class Context;
class Data_set;
enum class Statistic;
struct Node_spec;
struct Value_cache_set;

class Expression {
public:
    Op op;
    std::vector<Expression> children;

    // ---- the tree (expression.cpp) ----

    Expression() = default;
    explicit Expression(const Op& o) : op(o) {}
    Expression(const Op& o, std::vector<Expression> c) : op(o), children(std::move(c)) {}
    Expression(const Expression&) = default;
    Expression& operator=(const Expression&) = default;
    // A moved-from node is left as the constant 0.0 without children.
    Expression(Expression&& o) noexcept : op(o.op), children(std::move(o.children)) {
        o.op = Op();
        o.children.clear();
    }
    Expression& operator=(Expression&& o) noexcept {
        if (this != &o) {
            // Take the source out first: it may be one of our own descendants.
            Op taken_op = o.op;
            std::vector<Expression> taken = std::move(o.children);
            o.op = Op();
            o.children.clear();
            op = taken_op;
            children = std::move(taken);
        }
        return *this;
    }

    // Equal operators (Op::operator==) and equal children, in order.
    friend bool operator==(const Expression& a, const Expression& b) noexcept;
    friend bool operator!=(const Expression& a, const Expression& b) noexcept { return !(a == b); }

    // Becomes multiply(previous content, a); returns *this.
    Expression& multiply_by(Expression a);
    // Becomes add(previous content, a); returns *this.
    Expression& add(Expression a);

    // True when a variable leaf of the tree reads variable v.
    bool uses_variable(int v) const noexcept;
    // True when a node of the tree has that operator id.
    bool contains_op(op::OP_ID id) const noexcept;
    // True when the tree holds an equation call.
    bool calls_equation() const noexcept;
    // First equation-call node in pre-order, or nullptr.
    const Expression* find_equation_call() const noexcept;
    Expression* find_equation_call() noexcept;
    // Last call of equation i in pre-order (a node before its children), or nullptr: the call
    // whose arguments mutation evaluates when it samples that equation's subexpressions.
    const Expression* last_call_of_equation(int i) const noexcept;
    // Largest total lag along a path from this node down.
    int max_delay() const noexcept;
    // True when the value cannot depend on the current row.
    bool is_row_invariant() const noexcept;
    // Replaces variable k (0 <= k < arguments.size()) by a copy of arguments[k], children first.
    void substitute_variables(const std::vector<Expression>& arguments);
    // Number of nodes of the tree.
    std::size_t node_count() const noexcept;
    // Number of nodes of the tree, under the name the simplifier's rules use.
    std::size_t size() const noexcept { return node_count(); }

    // ---- node builders (node_builders.cpp) ----

    // The two-child node a Node_spec describes, its operator taken field for field
    // (node_builders.hpp).
    explicit Expression(Node_spec spec);
    // True when this node is the real constant k or the integer constant k (NaN equals nothing).
    bool equals_constant(int k) const noexcept;
    // True when this tree calls equation i of the solution, or passes it in an argument that
    // the called equation reads; calls inside an equation's own code are not followed.
    bool uses_equation(const evo::Solution& solution, int i) const noexcept;

    // ---- register code (register_code.cpp) ----

    // The tree that computes the last instruction of a code.
    static Expression from_bytecode(const Bytecode& code);

    // ---- tree rewrites (tree_rewrites.cpp) ----

    // Rewrites pow(b, n), n an integral constant with 2 <= n <= max_exponent, into a product of
    // n copies of b, children first; other powers stay. True when anything changed. Changes
    // nothing when the result would hold more than max_decoded_nodes nodes.
    bool expand_integer_powers(int max_exponent);
    // Nests the surplus children of commutative nodes into left chains of two-operand nodes:
    // add(a, b, c) becomes add(add(a, b), c). True when anything changed.
    bool nest_surplus_children();
    // Reads this node as an equation (first child = second child) and undoes the operations
    // around an equation call on one side, applying their inverses to the other side. True when
    // right ends as a bare call, left then being what the call equals.
    bool isolate_equation_call(Expression& left, Expression& right) const;
    // Variable v (0 <= v < map.size()) becomes a fresh variable node of index map[v].
    void remap_variables(const std::vector<int>& map);
    // True when every operator of the tree is pointwise (op::is_pointwise).
    bool is_pointwise_tree() const noexcept;
    // Splices sums into sums and products into products, children first, so that a sum's terms
    // and a product's factors are all its direct children; a commutative node of another
    // operator with surplus children is nested once. True when anything changed.
    bool flatten_sums_and_products();
    // Appends copies of the additive terms of the tree: sums, differences and negations are
    // looked through, so their signs are dropped.
    void collect_additive_terms(std::vector<Expression>& terms) const;

    // ---- printing (infix_printer.cpp) ----

    // Length of text beyond which the printers expand no further equation call.
    static constexpr std::size_t max_printed_length = std::size_t{1} << 24;

    // Appends the infix text of this tree. format: the printf format of constants ("%.15g" for
    // cache keys, "%.10g" for solution texts), a plain text, or nullptr. Equation calls are
    // written in call form. parenthesize wraps the whole text in parentheses.
    void print(std::string& out, const Context& context, const char* format, bool parenthesize) const;
    // As print, but a call of an equation of the solution is written as that equation's body
    // with the call's arguments put in; a call already being expanded stays in call form.
    // Throws std::length_error when a called equation decodes to more than max_decoded_nodes,
    // or when the text passes max_printed_length before a call is expanded.
    void print_with_solution(std::string& out, const evo::Solution& solution, const Context& context,
                             const char* format, bool parenthesize) const;
    // As print_with_solution, with the bodies taken from a list of trees.
    void print_with_functions(std::string& out, const std::vector<Expression>& functions,
                              const Context& context, const char* format, bool parenthesize) const;
    // The text of this tree without outer parentheses and without call expansion.
    std::string to_text(const Context& context, const char* format) const;

    // ---- parsing (expression_parse.cpp) ----

    // The tree of the whole text read against context's variable names, or the NaN constant when
    // the text cannot be read to its end.
    static Expression from_text(const std::string& text, const Context& context);

    // ---- the double-precision operator switch (apply_op.cpp) ----

    // Value of one operator from argument values a[0..2] already computed by the caller; the
    // variable leaf reads the given source. Never evaluates children.
    static double apply_op(const Op& o, const Data_set& data, int series, const int& row,
                           const Row_ref& ref, const Context& context, const double* a);
    // The same, with variables taken from a vector (element v, NaN outside it).
    static double apply_op(const Op& o, const Data_set& data, int series, const int& row,
                           const std::vector<double>& variables, const Context& context,
                           const double* a);
    // The same, with variables taken from the arguments of an equation call (NaN at or past
    // count).
    static double apply_op(const Op& o, const Data_set& data, int series, const int& row,
                           const double* arguments, int count, const Context& context,
                           const double* a);

    // ---- row evaluation (row_evaluator.cpp) ----

    // Full evaluator at one row; a variable leaf reads row (row - delay). Without a source
    // (nullptr) every equation call is NaN. ref names the same position as series and row.
    double evaluate_row(const Data_set& data, int series, const int& row, const Row_ref& ref,
                        const Context& context, const evo::Solution* source, int delay) const;
    // Evaluation with a candidate solution; calls run the called equation's register code.
    double evaluate_scalar(const Data_set& data, int series, const int& row, const Row_ref& ref,
                           const Context& context, const evo::Solution& solution) const;
    // Evaluation without a solution: every equation call is NaN.
    double evaluate_at(const Data_set& data, int series, const int& row, const Row_ref& ref,
                       const Context& context) const;

    // ---- equation calls and structure queries (equation_calls.cpp) ----

    // On an equation call naming an equation of the solution: becomes that equation's tree
    // with the call's arguments put in for its variables. Otherwise unchanged.
    void expand_call(const evo::Solution& solution, const Context& context);
    // Expands every equation call of the tree, arguments first; inserted bodies stay as they are.
    void inline_calls(const evo::Solution& solution, const Context& context);
    // Number of constant and integer-constant nodes.
    int count_constants(const Context& context) const noexcept;
    // True when this tree or a subtree equals the pattern.
    bool contains(const Expression& pattern) const noexcept;

    // ---- aggregates (aggregates.cpp) ----

    // Value of an aggregate node (mean, std, median, iqr, iqm, sum, occurrences, density) at one
    // row, for the row evaluator; NaN when a node that needs an argument has none.
    double evaluate_aggregate(const Data_set& data, int series, const int& row, const Row_ref& ref,
                              const Context& context, const evo::Solution* source, int delay) const;
    // Statistics of this tree over every row of the data set after the history rows, memoised in
    // the value caches. The source selects the row evaluator (nullptr: no equation source) and
    // with it the key's printer and the caches: the scalar set with a solution, the row set
    // without. Each is aggregate() with its statistic.
    double aggregate_mean(const Data_set& data, const Context& context, const evo::Solution* source,
                          int delay) const;
    double aggregate_std(const Data_set& data, const Context& context, const evo::Solution* source,
                         int delay) const;
    double aggregate_median(const Data_set& data, const Context& context, const evo::Solution* source,
                            int delay) const;
    double aggregate_iqr(const Data_set& data, const Context& context, const evo::Solution* source,
                         int delay) const;
    double aggregate_iqm(const Data_set& data, const Context& context, const evo::Solution* source,
                         int delay) const;
    double aggregate_sum(const Data_set& data, const Context& context, const evo::Solution* source,
                         int delay) const;
    // One of the six statistics above, memoised in the given set (the block paths pass theirs);
    // a standard deviation takes its mean from aggregate_mean. NaN for occurrences and density.
    double aggregate(Statistic statistic, const Value_cache_set& caches, const Data_set& data,
                     const Context& context, const evo::Solution* source, int delay) const;
    // Number of rows at which this tree equals value (IEEE equality).
    double aggregate_occurrences(const double& value, const Data_set& data, const Context& context,
                                 const evo::Solution* source, int delay) const;
    // On a density node: k / (sum of the k = floor(sqrt(n)) smallest scaled distances) of the
    // current position; without arguments over every data column.
    double aggregate_density(const Data_set& data, int series, const int& row, const Row_ref& ref,
                             const Context& context, const evo::Solution* source, int delay) const;
    // The cache key of this tree as the argument of an aggregate.
    std::string aggregate_key(const Data_set& data, const Context& context, const evo::Solution* source,
                              int delay) const;

    // ---- four-row blocks (evaluate_x4.cpp) ----

    // Values at the four rows of a predictor entry in single precision, lane j at rows[3 - j];
    // ref names the same series and rows. An equation call here runs its register code.
    void evaluate_x4(Lanes_x4& result, const Data_set& data, int series, const int* rows,
                     const Row_ref_x4& ref, const Context& context,
                     const evo::Solution& solution) const;
    // The same with a delay offset for every lane; equation calls are expanded.
    void evaluate_row_x4(Lanes_x4& result, const Data_set& data, int series, const int* rows,
                         const Row_ref_x4& ref, const Context& context,
                         const evo::Solution& solution, int delay) const;
    // Four-lane value of one operator from argument slots a[0..2]; the variable leaf reads the
    // block's rows, the slots of a small call, or the counted slots of a large call.
    static void apply_op_x4(const Op& o, Lanes_x4& result, const Data_set& data, int series,
                            const int* rows, const Row_ref_x4& ref, const Context& context,
                            const Lanes_x4* a);
    static void apply_op_x4(const Op& o, Lanes_x4& result, const Data_set& data, int series,
                            const int* rows, const Call_slots_x4& slots, const Context& context,
                            const Lanes_x4* a);
    static void apply_op_x4(const Op& o, Lanes_x4& result, const Data_set& data, int series,
                            const int* rows, const Counted_slots_x4& slots,
                            const Context& context, const Lanes_x4* a);
    // On an occurrences argument: per lane, the count of rows whose double value equals the
    // lane's float widened to double.
    void aggregate_occurrences_x4(Lanes_x4& result, const Lanes_x4& values, const Data_set& data,
                                  const Context& context, const evo::Solution& solution,
                                  int delay) const;
    // On a mean, std, median, iqr, iqm or sum node: the four-row form of its statistic on the
    // first child; NaN without one.
    Lanes_x4& aggregate_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                           const evo::Solution& solution, int delay) const;
    // Statistics of this argument over all usable rows, from the scalar caches (a statistic
    // memoised there by the row evaluator is a hit here, and the reverse); the double is
    // rounded to float once and written to all four lanes.
    Lanes_x4& aggregate_mean_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                const evo::Solution& solution, int delay) const;
    Lanes_x4& aggregate_std_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                               const evo::Solution& solution, int delay) const;
    Lanes_x4& aggregate_median_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                                  const evo::Solution& solution, int delay) const;
    Lanes_x4& aggregate_iqr_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                               const evo::Solution& solution, int delay) const;
    Lanes_x4& aggregate_iqm_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                               const evo::Solution& solution, int delay) const;
    Lanes_x4& aggregate_sum_x4(Lanes_x4& result, const Data_set& data, const Context& context,
                               const evo::Solution& solution, int delay) const;
    // On a density node: per lane, the scalar density at that lane's row, rounded to float.
    void aggregate_density_x4(Lanes_x4& result, const Data_set& data, int series, const int* rows,
                              const Row_ref_x4& ref, const Context& context,
                              const evo::Solution& solution, int delay) const;

    // ---- the two-row operator switch (apply_op_x2.cpp) ----
    // A two-row block is (data set, series index, rows, Row_ref_x2) with rows[0] = r0 and
    // rows[1] = r1; lane 0 of every value belongs to r1 and lane 1 to r0.

    // Value of one operator from its argument lanes; the three forms differ only in where a
    // variable leaf reads: the block's series, or the argument slots of an equation call.
    static __m128d& apply_op_x2(const Op& op, __m128d& result, const Data_set& data, int series,
                                const int* rows, const Row_ref_x2& source, const Context& context,
                                const __m128d* args);
    static __m128d& apply_op_x2(const Op& op, __m128d& result, const Data_set& data, int series,
                                const int* rows, const Call_slots_x2& source, const Context& context,
                                const __m128d* args);
    static __m128d& apply_op_x2(const Op& op, __m128d& result, const Data_set& data, int series,
                                const int* rows, const Counted_slots_x2& source,
                                const Context& context, const __m128d* args);

    // ---- two-row blocks (evaluate_x2.cpp) ----

    // Value at both rows of the block from delay offset 0. An equation call at this level runs
    // the called equation's register code; every other data-context node goes to
    // evaluate_row_x2.
    __m128d& evaluate_x2(__m128d& result, const Data_set& data, int series, const int* rows,
                         const Row_ref_x2& ref, const Context& context,
                         const evo::Solution& solution) const;
    // Value at both rows of the block, reading variables at (row - delay); equation calls are
    // expanded here.
    __m128d& evaluate_row_x2(__m128d& result, const Data_set& data, int series, const int* rows,
                             const Row_ref_x2& ref, const Context& context,
                             const evo::Solution& solution, int delay) const;
    // Density (on the density node) at each row of the block, lane 1 first.
    __m128d& aggregate_density_x2(__m128d& result, const Data_set& data, int series,
                                  const int* rows, const Context& context,
                                  const evo::Solution& solution, int delay) const;
    // Statistics of this argument over all usable rows, memoised in the two-row caches; the
    // same double in both lanes.
    __m128d& aggregate_mean_x2(__m128d& result, const Data_set& data, const Context& context,
                               const evo::Solution& solution, int delay) const;
    __m128d& aggregate_std_x2(__m128d& result, const Data_set& data, const Context& context,
                              const evo::Solution& solution, int delay) const;
    __m128d& aggregate_median_x2(__m128d& result, const Data_set& data, const Context& context,
                                 const evo::Solution& solution, int delay) const;
    __m128d& aggregate_iqr_x2(__m128d& result, const Data_set& data, const Context& context,
                              const evo::Solution& solution, int delay) const;
    __m128d& aggregate_iqm_x2(__m128d& result, const Data_set& data, const Context& context,
                              const evo::Solution& solution, int delay) const;
    __m128d& aggregate_sum_x2(__m128d& result, const Data_set& data, const Context& context,
                              const evo::Solution& solution, int delay) const;

    // ---- derivatives (partial_derivative.cpp) ----

    // Forward-mode derivative with respect to variable k at one row, from the values that
    // evaluate_at gives (no equation source). NaN where it is undefined, and at a node with
    // fewer children than its rule reads.
    double partial_derivative(const Data_set& data, int series, const int& row, const Row_ref& ref,
                              const Context& context, int k) const;
};

}  // namespace math
