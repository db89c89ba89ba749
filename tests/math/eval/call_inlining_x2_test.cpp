/*
 * Checks that inline_calls_x2, which writes a CALL's equation tree in place of the call, keeps x2
 * results identical bit for bit. x2 evaluation works on two rows at a time. Series_setup builds
 * the data and appends equations, each with a context limited to a variable count. pairwise
 * evaluates a tree node by node with evaluate_x2 and gives the reference values. These are
 * compared with the rewritten tree and with Series_evaluator_x2 over the whole series or over row
 * ranges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/eval/lanes_x2.hpp"
#include "math/eval/call_inlining_x2.hpp"
#include "math/eval/series_evaluator_x2.hpp"
#include "math/model/context.hpp"
#include "math/model/solution.hpp"
#include "math/tree_builders.hpp"

using namespace math;
using namespace math::test_trees;

namespace {

// Compares bit patterns: unlike ==, two NaNs with the same bits match, and 0.0 and -0.0 differ.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Series_setup {
    Data_set data;
    Context context;
    evo::Solution solution;

    Series_setup() {
        Data_series s;
        // 41 rows by 3 columns. Rows 4, 13, 22, 31 and 40 (r % 9 == 4) hold NaN in every column.
        s.columns.resize(41, 3);
        for (std::size_t r = 0; r < 41; ++r)
            for (std::size_t j = 0; j < 3; ++j) s.columns(r, j) = r % 9 == 4 ? std::nan("") : std::cos(0.3 * r + j) * 3.0;
        data.series.push_back(std::move(s));
        data.update_statistics();
        for (int v = 0; v < 3; ++v) context.add_variable("x" + std::to_string(v), v);
        // With one history row the usable rows are 1 to 40. That is why the evaluators report 40
        // values.
        context.history_rows = 1;
    }
    // The equation's index is its position in call order. Its context copies the current one with
    // variable_count set, and equation_count stays equal to the number of equation contexts.
    void add_equation(const Expression& tree, int variables) {
        solution.equations.push_back(equation(tree));
        Context sub = context;
        sub.variable_count = variables;
        context.equation_contexts.push_back(sub);
        context.equation_count = static_cast<int>(context.equation_contexts.size());
    }
    // Every usable row by evaluate_x2 in pairs, as the whole-series walk takes them.
    std::vector<double> pairwise(const Expression& e) const {
        std::vector<double> out;
        const Data_series& s = data.series[0];
        // k runs 1, 3, ..., 39 for 41 rows. When k + 1 reaches the row count, row k fills both
        // slots and only lane0 is kept, so each usable row is output once.
        for (int k = 1; k < s.row_count(); k += 2) {
            const int rows[2] = {k + 1 < s.row_count() ? k + 1 : k, k};
            __m128d v;
            e.evaluate_x2(v, data, 0, rows, Row_ref_x2{&s, rows[0], rows[1]}, context, solution);
            out.push_back(lane0(v));
            if (k + 1 < s.row_count()) out.push_back(lane1(v));
        }
        return out;
    }
};

// Recursive search for a CALL node anywhere in the tree.
bool has_call(const Expression& e) { return e.op.id == op::CALL || std::any_of(e.children.begin(), e.children.end(), has_call); }

}  // namespace

TEST(CallInliningX2, WrittenOutCallsGiveTheLanesOfTheRegisterCodeRun) {
    Series_setup s;
    s.add_equation(add(node(op::SIN, {mul(x(0), x(1))}), node(op::LOG, {sub(x(2), c(0.5))})), 3);
    s.add_equation(div(node(op::MEAN, {x(0)}), add(x(0), x(5))), 2);                     // x5: past the arguments
    s.add_equation(add(x(0), with_n(op::DELAY_COLUMN, 1, {}, 1)), 1);                    // reads its own context
    struct Case {
        const char* what;
        Expression tree;
        bool calls_left;
    };
    const std::vector<Case> cases = {
        {"plain call", call(0, {x(0), x(1), x(2)}), false},
        {"call in an argument", call(0, {call(0, {x(2), x(1), x(0)}), x(1), neg(x(2))}), false},
        {"call with fewer arguments than variables", call(0, {x(0), x(1)}), false},
        {"row-dependent instruction and a variable past the arguments", call(1, {x(1), x(2)}), false},
        {"column window in the code", call(2, {x(1)}), true},
        {"call below a window stays expanded", with_n(op::DELAY, 1, {call(0, {x(0), x(1), x(2)})}), true},
        {"equation the solution lacks", call(7, {x(0)}), false},
    };
    // want comes from the original tree, via_tree from the rewritten tree node by node, and whole
    // from Series_evaluator_x2. whole's count must equal want's size, 40.
    for (const Case& k : cases) {
        const Expression written = inline_calls_x2(k.tree, s.solution, s.context);
        EXPECT_EQ(has_call(written), k.calls_left) << k.what;
        const std::vector<double> want = s.pairwise(k.tree);
        const std::vector<double> via_tree = s.pairwise(written);
        Series_evaluator_x2 evaluator(written);
        std::vector<double> whole(want.size());
        ASSERT_EQ(evaluator.evaluate(whole.data(), s.data, 0, s.context, s.solution), want.size()) << k.what;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_TRUE(same_bits(via_tree[i], want[i])) << k.what << " row " << i;
            EXPECT_TRUE(same_bits(whole[i], want[i])) << k.what << " row " << i;
        }
    }
    // Over the node budget the call stays.
    EXPECT_TRUE(has_call(inline_calls_x2(call(0, {x(0), x(1), x(2)}), s.solution, s.context, 4)));
}

// Ranges start at even offsets; 100 rows from offset 38 is cut to min(100, 40 - 38) = 2 rows.
TEST(CallInliningX2, RowRangesFromEvenOffsetsMatchTheWholeSeries) {
    Series_setup s;
    s.add_equation(add(node(op::SIN, {x(0)}), with_n(op::DELAY, 1, {x(1)})), 2);
    const Expression tree = sub(call(0, {x(0), x(1)}), node(op::SQRT, {x(2)}));
    Series_evaluator_x2 evaluator(tree);
    std::vector<double> whole(40);
    ASSERT_EQ(evaluator.evaluate(whole.data(), s.data, 0, s.context, s.solution), 40u);
    for (std::size_t offset : {0u, 2u, 10u, 38u}) {
        for (std::size_t count : {1u, 3u, 7u, 100u}) {
            // Filled with -1 so a slot left unwritten would not match whole.
            std::vector<double> part(count, -1.0);
            const std::size_t got = evaluator.evaluate_rows(part.data(), s.data, 0, s.context, s.solution, offset, count);
            ASSERT_EQ(got, std::min<std::size_t>(count, 40 - offset));
            for (std::size_t i = 0; i < got; ++i) EXPECT_TRUE(same_bits(part[i], whole[offset + i])) << offset << "+" << i;
        }
    }
    double unused = 0;
    // An odd offset and an offset of 40 both return 0 rows.
    EXPECT_EQ(evaluator.evaluate_rows(&unused, s.data, 0, s.context, s.solution, 3, 4), 0u);   // odd offset
    EXPECT_EQ(evaluator.evaluate_rows(&unused, s.data, 0, s.context, s.solution, 40, 4), 0u);  // past the end
}
