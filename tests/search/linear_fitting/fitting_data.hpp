#pragma once
// Settings whose training data the linear-fitting tests describe row by row, and stand-ins for
// the fitting strategies.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "math/model/expression.hpp"
#include "math/tree_builders.hpp"
#include "search/linear_fitting/linear_fitting_population.hpp"
#include "search/linear_fitting/strategy_runner.hpp"
#include "search/settings.hpp"
#include "search/thread_priority.hpp"

namespace fitting_test {

using math::Expression;
namespace op = math::op;
using namespace math::test_trees;

// Settings with variables x0 .. x(arguments - 1) and y (column `arguments`), one training series
// of rows rows with value(row, column), target y = f0(x0, ..., x(arguments - 1)) and
// `equations` equation contexts.
inline boost::shared_ptr<evo::Settings> fitting_settings(int arguments, int rows,
                                                         const std::function<double(int, int)>& value,
                                                         int equations = 1) {
    auto s = boost::make_shared<evo::Settings>();
    for (int v = 0; v <= arguments; ++v) s->context.add_variable(v < arguments ? "x" + std::to_string(v) : "y", v);
    math::Context sub = s->context;
    sub.variable_count = arguments;
    s->context.equation_contexts.assign(static_cast<std::size_t>(equations), sub);
    s->context.equation_count = equations;
    s->function_options.resize(static_cast<std::size_t>(equations));
    math::Data_series series;
    series.columns.resize(static_cast<std::size_t>(rows), static_cast<std::size_t>(arguments + 1));
    for (int c = 0; c <= arguments; ++c)
        for (int r = 0; r < rows; ++r)
            series.columns(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) = value(r, c);
    s->training_data.series.push_back(std::move(series));
    s->training_data.update_statistics();
    s->validation_data = s->training_data;
    std::vector<Expression> args;
    for (int v = 0; v < arguments; ++v) args.push_back(x(v));
    s->target = node(op::EQUATION_EQUAL, {x(arguments), call(0, std::move(args))});
    return s;
}

// Installs a strategy runner for one test.
class Runner_scope {
public:
    explicit Runner_scope(evo::Strategy_runner runner) : previous_(evo::set_strategy_runner(runner)) {}
    ~Runner_scope() { evo::set_strategy_runner(previous_); }
    Runner_scope(const Runner_scope&) = delete;
    Runner_scope& operator=(const Runner_scope&) = delete;

private:
    evo::Strategy_runner previous_;
};

// Keeps worker bodies that a test calls on its own thread from lowering that thread for good:
// every later test of the program would run at the lowest priority.
class Unchanged_priority_scope {
public:
    Unchanged_priority_scope() : previous_(evo::worker_priority()) {
        evo::set_worker_priority(evo::Worker_priority::unchanged);
    }
    ~Unchanged_priority_scope() { evo::set_worker_priority(previous_); }
    Unchanged_priority_scope(const Unchanged_priority_scope&) = delete;
    Unchanged_priority_scope& operator=(const Unchanged_priority_scope&) = delete;

private:
    evo::Worker_priority previous_;
};

// Strategies that work until the worker is told to stop (or its limit passes), as real ones
// would at their check points.
inline void work_until_stopped(evo::Linear_fitting_population& worker) {
    while (!worker.stop.load() && !worker.time_limit_passed())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

inline void no_strategies(evo::Linear_fitting_population&) {}

// A worker whose run prepared design and rhs from the settings but fitted nothing; a test then
// calls the strategies itself.
inline void prepare(evo::Linear_fitting_population& worker, boost::shared_ptr<evo::Settings> settings) {
    Runner_scope runner(&no_strategies);
    worker.run(std::move(settings), 0, 1, 3600);
}

// A published model read back from its equation: the intercept and (coefficient, term) pairs of
// the left-nested sum c0 + c1 t1 + c2 t2 ...
struct Read_model {
    double intercept = 0.0;
    std::vector<double> coefficients;
    std::vector<Expression> terms;
};

inline Read_model read_model(const evo::Solution& solution, int equation) {
    Expression body = Expression::from_bytecode(solution.equations.at(static_cast<std::size_t>(equation)).code);
    Read_model model;
    while (body.op.id == op::ADD) {
        const Expression& product = body.children.at(1);
        model.coefficients.insert(model.coefficients.begin(), product.children.at(0).op.value);
        model.terms.insert(model.terms.begin(), product.children.at(1));
        Expression rest = body.children.at(0);
        body = std::move(rest);
    }
    model.intercept = body.op.value;
    return model;
}

// Every model queued by the worker, oldest first, taken as the search would take them.
inline std::vector<evo::Linear_fitting_population::Item> take_all(evo::Linear_fitting_population& worker) {
    std::vector<evo::Linear_fitting_population::Item> items;
    evo::Linear_fitting_population::Item item;
    while (worker.take_result(item)) items.push_back(item);
    return items;
}

// Collects log lines from any thread.
class Log_record {
public:
    evo::Log_sink sink() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace fitting_test
