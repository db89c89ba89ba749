// The copy of a settings record that a search started on the legacy port runs on: columns
// derived from the target, pruned variables, and its prepared data as its raw data.

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <memory>
#include <string>

#include <boost/make_shared.hpp>

#include "math/data/column_order.hpp"
#include "math/eval/row_ref.hpp"
#include "math/data/spline.hpp"
#include "search/settings.hpp"

namespace evo {

namespace {

double value_at(const math::Expression& e, const math::Data_set& data, int s, int row, const math::Context& ctx) {
    const math::Row_ref ref{&data.series[static_cast<std::size_t>(s)], row};
    return e.evaluate_at(data, s, row, ref, ctx);
}

// Writes f(series, row) into the last column of every series.
template <class F>
void fill_last_column(math::Data_set& data, F f) {
    for (std::size_t s = 0; s < data.series.size(); ++s) {
        math::Data_series& series = data.series[s];
        auto& column = series.columns[series.columns.cols() - 1];
        for (int r = 0; r < series.row_count(); ++r) column[static_cast<std::size_t>(r)] = f(static_cast<int>(s), r);
    }
}

}  // namespace

bool Settings::derive_target_columns(math::Expression& node, math::Data_set& data, bool derivatives_only) {
    namespace op = math::op;
    bool changed = false;
    for (auto& c : node.children) changed = derive_target_columns(c, data, derivatives_only) || changed;
    const int id = node.op.id;
    if (id == op::CONSTANT || id == op::INTEGER || id == op::VARIABLE || id == op::EQUATION_EQUAL || id == op::CALL)
        return changed;
    for (const auto& c : node.children)
        if (c.calls_equation()) return changed;

    const std::string text = node.to_text(context, "%.10g");
    const std::string name = "(" + text + ")";
    const auto& names = context.variable_names;
    const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return n == text || n == name; });
    if (found != names.end()) {
        node = math::Expression(math::Op::var(static_cast<int>(found - names.begin())));
        return true;
    }
    if (id != op::D && derivatives_only) return changed;

    // A new variable reading a new last column of every series.
    const int k = context.variable_count;
    context.add_variable(name, k);
    for (auto& s : data.series) s.add_column();
    variable_options.emplace_back();

    if (id == op::D) {
        const math::Expression y = node.children.empty() ? math::Expression(math::Op::constant(std::numeric_limits<double>::quiet_NaN()))
                                                         : node.children[0];
        const math::Expression x = node.children.size() >= 2 ? node.children[1] : math::Expression(math::Op::var(0));
        const int order = std::clamp(node.children.size() >= 3 ? node.children[2].op.integer : 1, 1, 10);
        const std::shared_ptr<math::Spline_set> set =
            math::make_spline_set_gcv(data, x, y, math::Expression(math::Op::constant(1.0)), context, order + 1);
        fill_last_column(data, [&](int s, int r) {
            if (set->splines.empty()) return std::numeric_limits<double>::quiet_NaN();
            return set->derivative(value_at(x, data, s, r, context), order);
        });
    } else {
        fill_last_column(data, [&](int s, int r) { return value_at(node, data, s, r, context); });
    }
    // Later nodes are evaluated on this data, and the value caches key it by its hash.
    data.update_hash();
    node = math::Expression(math::Op::var(k));
    return true;
}

boost::shared_ptr<Settings> Settings::make_search_copy() const {
    boost::shared_ptr<Settings> copy = boost::make_shared<Settings>(*this);
    copy->derive_target_columns(copy->target, copy->working_data, false);
    copy->prune_unused_variables(copy->target, copy->working_data.series);
    copy->working_data.update_statistics();
    copy->raw_data = copy->working_data;
    copy->variable_options.assign(static_cast<std::size_t>(std::max(copy->context.variable_count, 0)),
                                  Variable_options());
    if (auto t = copy->options.get_child_optional("target")) t->erase("weight_expression");
    // A target installed without set_target (read from a record) may call more equations than
    // a search can hold; the copy is refused rather than left with contexts that do not fit.
    const std::string refused = copy->set_target(math::Expression(copy->target), Preparation::deferred);
    if (!refused.empty()) throw std::invalid_argument(refused);
    // A target calling equations has its data prepared on installation; either way the rows are
    // split once, kept in order when this record's operators need it, and the split takes its
    // statistics from the order the working data were just sorted in.
    const bool delays = uses_delay_ops();
    const Row_order order = delays ? Row_order::kept : Row_order::as_needed;
    if (copy->target_calls_equations()) {
        copy->prepare_data(Cleaning::run, order);
    } else {
        const auto& sorted = copy->working_data.column_order;
        copy->split_rows(order, math::Row_split::Seed::fixed,
                         sorted && sorted->hash == copy->working_data.hash ? sorted.get() : nullptr);
    }
    if (delays && !copy->uses_delay_ops())
        copy->context.set_history_and_columns(
            static_cast<int>(std::min<long long>(target.max_delay() + 1LL, std::numeric_limits<int>::max())),
            context.column_count());
    copy->raw_data.column_order.reset();
    copy->working_data.column_order.reset();
    return copy;
}

}  // namespace evo
