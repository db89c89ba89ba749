#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "math/model/rand48.hpp"
#include "math/simplify/constant_folding.hpp"
#include "math/simplify/expansion.hpp"
#include "math/simplify/final_form.hpp"
#include "math/simplify/like_terms.hpp"
#include "math/simplify/normalisation.hpp"
#include "math/simplify/power_rules.hpp"
#include "math/simplify/passes.hpp"
#include "math/simplify/quotient_rules.hpp"
#include "math/simplify/rewrite_cases.hpp"
#include "math/simplify/rule_loop.hpp"

using namespace math;

namespace {

bool whole_simplifier(Expression& e, const Data_set& d, const Context& k) {
    return expression_simplify(e, d, k, Expansion::on);
}

// A random tree over every id (and one beyond the table), with child counts that need not
// match the arity, and constants that include NaN, infinities and the int extremes.
Expression random_tree(Rand48& g, int depth) {
    static const double values[] = {0.0, -0.0, 1.0, -1.0, 2.0, 0.5, 1e308,
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(), 4294967296.0};
    static const std::int32_t integers[] = {0, 1, -1, 2, 3, 65536, INT32_MIN, INT32_MAX};
    // Mostly the operators the rules look at, so that they meet each other often.
    static const int common[] = {op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE, op::NEGATE,
                                 op::POW, op::EXP, op::LOG, op::ABS, op::COS, op::MEAN, op::CALL};
    const std::uint32_t r = g.next() % 16;
    if (depth == 0 || r < 5) {
        switch (g.next() % 3) {
        case 0: return Expression(Op::constant(values[g.next() % 10]));
        case 1: return Expression(Op::integer_constant(integers[g.next() % 8]));
        default: return Expression(Op::var(static_cast<std::int32_t>(g.next() % 3)));
        }
    }
    Op o(static_cast<op::OP_ID>(r < 12 ? common[g.next() % 12] : static_cast<int>(g.next() % 84)));
    o.integer = static_cast<std::int32_t>(g.next() % 5);
    std::vector<Expression> kids;
    const int count = static_cast<int>(g.next() % 5);
    for (int i = 0; i < count; ++i) kids.push_back(random_tree(g, depth - 1));
    return Expression(o, std::move(kids));
}

}  // namespace

// Every family on malformed and extreme trees: no crash or undefined behaviour (the sanitizer
// build checks), and a call that reports no change leaves the tree exactly as it was.
TEST(SimplifierRules, RandomTreesAreRewrittenSafely) {
    Data_set data;
    data.series.emplace_back(5, 3);
    const Context context = test_trees::named_variables();
    const Rule_family families[] = {simplify_normalize, simplify_normalize_rules, simplify_constants,
                                    simplify_division,  simplify_quotients,       simplify_abs,
                                    simplify_powers,    simplify_logarithms,      simplify_identities,
                                    simplify_cancel,    simplify_collect,         simplify_expand,
                                    simplify_final_form, simplify_final_rules,    whole_simplifier};
    const std::uint32_t count = sizeof families / sizeof families[0];
    Rand48 g(20);
    for (int round = 0; round < 3000; ++round) {
        Expression tree = random_tree(g, 5);
        for (int step = 0; step < 30; ++step) {
            const Rule_family family = families[g.next() % count];
            const Expression before = tree;
            if (!family(tree, data, context)) {
                ASSERT_EQ(tree, before) << test_trees::text(before, context);
            }
        }
    }
}
