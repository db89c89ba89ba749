#pragma once
// Settings over y = x0 x1 + exp(x0 / 2) - sqrt(x1) with a little noise, one series per entry of
// series_rows drawn in turn from one generator, with the target y = f0(x0, x1) and exp, log and
// sqrt allowed besides the default operators: the problem the island recording and the scaling
// benchmark search.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "math/data/data_set.hpp"
#include "math/model/rand48.hpp"
#include "search/settings.hpp"

namespace kx_test {

inline evo::Settings noisy_product_settings(std::uint32_t seed, std::initializer_list<int> series_rows) {
    evo::Settings s;
    s.context.add_variable("x0", 0);
    s.context.add_variable("x1", 1);
    s.context.add_variable("y", 2);
    s.variable_options.resize(3);
    math::Rand48 g(seed);
    for (int rows : series_rows) {
        math::Data_series d(rows, 3);
        for (int r = 0; r < rows; ++r) {
            const double x0 = g.uniform01() * 3.0 + 0.25;
            const double x1 = g.uniform01() * 2.0 + 0.5;
            d.columns(r, 0) = x0;
            d.columns(r, 1) = x1;
            d.columns(r, 2) = x0 * x1 + std::exp(0.5 * x0) - std::sqrt(x1) + (g.uniform01() - 0.5) * 0.01;
        }
        s.raw_data.series.push_back(d);
    }
    math::Op call(math::op::CALL);
    call.index = 0;
    const std::string refusal = s.set_target(math::Expression(
        math::Op(math::op::EQUATION_EQUAL),
        {math::Expression(math::Op::var(2)),
         math::Expression(call, {math::Expression(math::Op::var(0)), math::Expression(math::Op::var(1))})}));
    if (!refusal.empty()) {
        std::fprintf(stderr, "target refused: %s\n", refusal.c_str());
        std::exit(2);
    }
    for (math::op::OP_ID id : {math::op::EXP, math::op::LOG, math::op::SQRT})
        s.function_options[0].ops[static_cast<std::size_t>(id)].enabled = true;
    s.apply_function_options();
    return s;
}

}  // namespace kx_test
