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

// Strategies that work until the worker is told to stop (or its limit passes), as real ones
// would at their check points.
inline void work_until_stopped(evo::Linear_fitting_population& worker) {
    while (!worker.stop.load() && !worker.time_limit_passed())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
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
