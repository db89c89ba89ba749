#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "math/model/expression_parse.hpp"
#include "search/settings.hpp"

using evo::Settings;
using math::Expression;
using math::Op;
namespace op = math::op;

namespace {

// Variables t, x, y, z in columns 0..3 over one series of `rows` rows: t = r, x = r + 1,
// y = t^2, z = 2 - r.
Settings record(int rows = 40) {
    Settings s;
    for (const char* name : {"t", "x", "y", "z"}) s.context.add_variable(name, s.context.variable_count);
    s.variable_options.resize(4);
    math::Data_series d(rows, 4);
    for (int r = 0; r < rows; ++r) {
        d.columns(static_cast<std::size_t>(r), 0) = r;
        d.columns(static_cast<std::size_t>(r), 1) = r + 1;
        d.columns(static_cast<std::size_t>(r), 2) = double(r) * r;
        d.columns(static_cast<std::size_t>(r), 3) = 2 - r;
    }
    s.raw_data.series.push_back(d);
    return s;
}

Expression parsed(const std::string& text, const math::Context& ctx) {
    Expression e;
    EXPECT_EQ(math::parse_expression(text, ctx, e), -1) << text;
    return e;
}

std::string text(const Expression& e, const Settings& s) { return e.to_text(s.context, "%.10g"); }

}  // namespace

TEST(SearchCopy, DerivedColumnsFromCallArguments) {
    Settings s = record(5);
    s.working_data = s.raw_data;
    Expression target = parsed("y = f0(log(x), x*z, t) + f0(log(x))", s.context);
    EXPECT_TRUE(s.derive_target_columns(target, s.working_data, false));
    EXPECT_EQ(s.context.variable_names,
              (std::vector<std::string>{"t", "x", "y", "z", "(log(x))", "(x*z)"}));
    EXPECT_EQ(s.variable_options.size(), 6u);
    EXPECT_EQ(text(target, s), "y = f((log(x)), (x*z), t) + f((log(x)))");
    const auto& series = s.working_data.series[0];
    ASSERT_EQ(series.column_count(), 6);
    for (int r = 0; r < 5; ++r) {
        EXPECT_DOUBLE_EQ(series.value(r, 4), std::log(r + 1.0));
        EXPECT_DOUBLE_EQ(series.value(r, 5), (r + 1.0) * (2 - r));
    }
}

TEST(SearchCopy, ExistingNamesAreReusedAndCallsStayOutOfColumns) {
    Settings s = record(5);
    s.context.add_variable("log(x)", 1);  // a data variable already named like the text
    s.working_data = s.raw_data;
    s.working_data.series[0].add_column();
    Expression target = parsed("f0(log(x)) + sin(y) = f1(x)", s.context);
    EXPECT_TRUE(s.derive_target_columns(target, s.working_data, false));
    // log(x) reuses variable 4; sin(y) gets a column; the sum holding a call does not.
    EXPECT_EQ(s.context.variable_names.back(), "(sin(y))");
    EXPECT_EQ(text(target, s), "f(log(x)) + (sin(y)) = f1(x)");

    Settings d = record(5);
    d.working_data = d.raw_data;
    Expression only = parsed("y = sin(x) + D(y)", d.context);
    EXPECT_TRUE(d.derive_target_columns(only, d.working_data, true));
    EXPECT_EQ(text(only, d), "y = sin(x) + (D(y))");
    Expression none = parsed("y = x + 1", d.context);
    EXPECT_FALSE(d.derive_target_columns(none, d.working_data, true));
}

TEST(SearchCopy, DerivativeColumns) {
    Settings s = record(40);
    s.working_data = s.raw_data;
    // D(y, t, 2.0) prints as D(y, t, 2) and so reuses that column.
    Expression target = parsed("y = f0(D(y), D(y, t, 2), D(y, t, 0), D(y, t, 2.0))", s.context);
    ASSERT_TRUE(s.derive_target_columns(target, s.working_data, false));
    EXPECT_EQ(s.context.variable_names.size(), 7u);
    const auto& series = s.working_data.series[0];
    for (int r = 5; r < 35; ++r) {
        EXPECT_NEAR(series.value(r, 4), 2.0 * r, 0.05 * r + 0.5) << r;  // d(t^2)/dt
        EXPECT_NEAR(series.value(r, 5), 2.0, 0.5) << r;
        EXPECT_EQ(series.value(r, 6), series.value(r, 4));  // an order of 0 counts as 1
    }
    // A real order has no integer field: the first derivative.
    Settings real = record(40);
    real.working_data = real.raw_data;
    Expression alone = parsed("D(y, t, 2.0)", real.context);
    ASSERT_TRUE(real.derive_target_columns(alone, real.working_data, false));
    for (int r = 5; r < 35; ++r) EXPECT_EQ(real.working_data.series[0].value(r, 4), series.value(r, 4));
}

TEST(SearchCopy, CopyIsPreparedAndPruned) {
    Settings s = record(30);
    s.options.put("target.weight_expression", "t + 1");
    s.options.put("target.data_mode", 0);
    s.variable_options[3].smooth_amount = 0.9;
    s.set_target(parsed("y = f0(log(x), z*1.5)", s.context));
    s.prepare_data(evo::Cleaning::run);
    const Settings before = s;

    const auto copy = s.make_search_copy();
    EXPECT_EQ(copy->context.variable_names, (std::vector<std::string>{"y", "(log(x))", "(z*1.5)"}));
    EXPECT_EQ(text(copy->target, *copy), "y = f((log(x)), (z*1.5))");
    EXPECT_FALSE(copy->options.get_child_optional("target.weight_expression"));
    EXPECT_EQ(copy->options.get<std::string>("target.data_mode"), "0");
    ASSERT_EQ(copy->variable_options.size(), 3u);
    for (const auto& o : copy->variable_options) EXPECT_EQ(o.smooth_amount, evo::Variable_options().smooth_amount);
    // The prepared data are the copy's raw data, weights included.
    ASSERT_EQ(copy->raw_data.series.size(), 1u);
    const auto& raw = copy->raw_data.series[0];
    EXPECT_EQ(raw.column_count(), 3);
    ASSERT_EQ(raw.weights.size(), 30u);
    EXPECT_DOUBLE_EQ(raw.weights[4], 5.0);
    EXPECT_DOUBLE_EQ(raw.value(4, 1), std::log(5.0));
    EXPECT_FALSE(copy->training_data.series.empty());
    // Each equation context of the copy names its argument slots by the copy's variables.
    ASSERT_EQ(copy->context.equation_contexts.size(), 1u);

    // The record itself is untouched.
    EXPECT_EQ(s.context.variable_names, before.context.variable_names);
    EXPECT_EQ(s.target, before.target);
    EXPECT_TRUE(s.options.get_child_optional("target.weight_expression"));
}

TEST(SearchCopy, TargetCallingTooManyEquationsIsRefused) {
    Settings s = record(10);
    s.prepare_data(evo::Cleaning::run);
    // As a record read from outside could hold it, installed without set_target.
    s.target = parsed("y = f5000(x)", s.context);
    EXPECT_THROW(s.make_search_copy(), std::invalid_argument);
}

TEST(SearchCopy, DelayInsideACallArgumentKeepsItsHistory) {
    Settings s = record(30);
    s.set_target(parsed("y = f0(delay(x, 2))", s.context));
    s.prepare_data(evo::Cleaning::run);
    ASSERT_TRUE(s.uses_delay_ops());
    const auto copy = s.make_search_copy();
    EXPECT_FALSE(copy->uses_delay_ops());
    EXPECT_EQ(copy->context.history_rows, 3);
    EXPECT_EQ(copy->context.column_count(), s.context.column_count());
    for (const auto& c : copy->context.equation_contexts) {
        EXPECT_EQ(c.history_rows, 3);
        EXPECT_EQ(c.column_count(), s.context.column_count());
    }
}

TEST(SearchCopy, DerivedColumnsLeaveTheHashNamingTheirData) {
    // Deriving mean(x*2) fills a column (x*2) and evaluates the mean over it. Keys computed then
    // must not name the data as it was before the column: the same base data under the
    // widened context has no column (x*2), and its mean must not come from that cache entry.
    Settings s = record(5);
    s.working_data = s.raw_data;
    s.working_data.update_hash();
    const math::Data_set base = s.working_data;
    Expression target = parsed("y = mean(x*2)", s.context);
    ASSERT_TRUE(s.derive_target_columns(target, s.working_data, false));
    ASSERT_EQ(s.context.variable_names[4], "(x*2)");

    math::Data_set fresh = s.working_data;
    fresh.update_hash();
    EXPECT_EQ(s.working_data.hash, fresh.hash);

    const Expression derived(Op::var(4));
    math::Data_set unhashed = base;
    unhashed.hash.clear();
    const double expected = derived.aggregate_mean(unhashed, s.context, nullptr, 0);
    const double got = derived.aggregate_mean(base, s.context, nullptr, 0);
    EXPECT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected))) << got << " " << expected;
}

TEST(SearchCopy, SplitStatisticsEqualThoseOfAFreshSplit) {
    // The copy's split takes its statistics from the order its working data were sorted in;
    // splitting the copy's working data again from nothing must give the same bits, with and
    // without an equation call, with ties and with zeros of both signs in a column.
    struct Case {
        const char* target;
        bool both_zeros;
    };
    const Case cases[] = {{"y = x*z", false}, {"y = x*z", true}, {"y = f0(x, z)", false}, {"y = f0(x, z)", true}};
    for (const Case& c : cases) {
        Settings s = record(600);
        for (int r = 0; r < 600; ++r) {
            const double z = c.both_zeros && r % 3 == 0 ? (r % 2 ? 0.0 : -0.0) : static_cast<double>(r % 7) - 3.0;
            s.raw_data.series[0].columns(static_cast<std::size_t>(r), 3) = z;
        }
        s.options.put("target.data_mode", 0);
        ASSERT_EQ(s.set_target(parsed(c.target, s.context)), "");
        s.prepare_data(evo::Cleaning::run);
        const auto copy = s.make_search_copy();
        EXPECT_FALSE(copy->working_data.column_order);

        Settings fresh = *copy;
        fresh.split_rows(evo::Row_order::as_needed, math::Row_split::Seed::fixed);
        const std::string what = std::string(c.target) + (c.both_zeros ? ", both zeros" : "");
        for (const auto& [got, want] : {std::pair{&copy->training_data, &fresh.training_data},
                                        std::pair{&copy->validation_data, &fresh.validation_data}}) {
            ASSERT_FALSE(got->series.empty()) << what;
            EXPECT_EQ(got->hash, want->hash) << what;
            ASSERT_EQ(got->column_statistics.size(), want->column_statistics.size()) << what;
            for (std::size_t j = 0; j < got->column_statistics.size(); ++j) {
                const math::Statistics& g = got->column_statistics[j];
                const math::Statistics& w = want->column_statistics[j];
                const double gv[] = {g.min, g.max, g.mean, g.median, g.std_dev, g.iq_mean, g.iqr};
                const double wv[] = {w.min, w.max, w.mean, w.median, w.std_dev, w.iq_mean, w.iqr};
                for (int i = 0; i < 7; ++i)
                    EXPECT_EQ(std::signbit(gv[i]), std::signbit(wv[i])) << what << ", column " << j << ", statistic " << i;
                for (int i = 0; i < 7; ++i) EXPECT_EQ(gv[i], wv[i]) << what << ", column " << j << ", statistic " << i;
            }
        }
    }
}
