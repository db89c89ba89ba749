// Settings shared by the benchmarks of the search, the coordinator and the peers: one equation
// y = f(x0 … x7) over uniform columns in [-5, 5), arithmetic operators, 32-instruction solutions,
// mean error. The columns are drawn from a fixed seed so every run sees the same data.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "math/data/data_set.hpp"
#include "math/model/rand48.hpp"
#include "search/settings.hpp"

namespace bench {

// The operators a benchmark's equation may use.
enum class Operator_set { arithmetic, with_transcendental };

// The operator ids of a set: constants, variables and the four arithmetic operators, with sin,
// exp, log and sqrt added for the transcendental set.
inline std::vector<math::op::OP_ID> operator_ids(Operator_set set) {
    using namespace math;
    std::vector<op::OP_ID> ids = {op::CONSTANT, op::VARIABLE, op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE};
    if (set == Operator_set::with_transcendental) ids.insert(ids.end(), {op::SIN, op::EXP, op::LOG, op::SQRT});
    return ids;
}

// Prepared settings of `variables` inputs and one target on `rows` rows, the same set for training,
// validation and the whole data.
inline evo::Settings one_equation_settings_value(int rows, int variables = 8,
                                                 Operator_set set = Operator_set::arithmetic) {
    using namespace math;
    evo::Settings s;
    s.solution_ops = 32;
    Rand48 g(11);
    Data_series series;
    for (int v = 0; v <= variables; ++v) {
        kx::aligned_vector<double, 64, 1> col(static_cast<std::size_t>(rows));
        for (auto& x : col) x = g.uniform01() * 10.0 - 5.0;
        series.columns.add_column(std::move(col));
    }
    Data_set data;
    data.series.push_back(std::move(series));
    data.update_statistics();
    s.working_data = data;
    s.training_data = data;
    s.validation_data = data;
    for (int v = 0; v <= variables; ++v) s.context.add_variable(v < variables ? "x" + std::to_string(v) : "y", v);
    Context sub = s.context;
    sub.variable_count = variables;
    sub.allowed_ops = operator_ids(set);
    s.context.equation_contexts.push_back(sub);
    s.context.equation_count = 1;
    s.function_options.resize(1);
    Op f(op::CALL);
    f.index = 0;
    Expression call(f);
    for (int v = 0; v < variables; ++v) call.children.emplace_back(Op::var(v));
    s.target = Expression(Op(op::EQUATION_EQUAL), {Expression(Op::var(variables)), std::move(call)});
    return s;
}

// The same settings, shared, as sessions and coordinators take them.
inline boost::shared_ptr<evo::Settings> one_equation_settings(int rows, int variables = 8) {
    return boost::make_shared<evo::Settings>(one_equation_settings_value(rows, variables));
}

}  // namespace bench
