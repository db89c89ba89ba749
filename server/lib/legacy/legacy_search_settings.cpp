/*
 * Turns a legacy client's data set and options into search settings. The inputs become a text
 * table, the relationship is parsed as the target, and the building blocks' root operators choose
 * each equation's operators. Then the row split is fixed and the data are prepared once at the
 * end.
 */
#include "server/lib/legacy/legacy_search_settings.hpp"

#include <stdexcept>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/expression_parse.hpp"
#include "search/option_reader.hpp"
#include "search/settings.hpp"
#include "search/string_table.hpp"

namespace net {

namespace {

// The placeholders a building block may name, each reading the column of its position.
math::Context building_block_context() {
    // The columns run in a fixed order: x0..x9 are columns 0 to 9, a..z are 10 to 35, and A..Z are
    // 36 to 61. So "x3" reads column 3, "a" column 10 and "Z" column 61.
    math::Context context;
    int column = 0;
    for (char d = '0'; d <= '9'; ++d) context.add_variable(std::string("x") + d, column++);
    for (char c = 'a'; c <= 'z'; ++c) context.add_variable(std::string(1, c), column++);
    for (char c = 'A'; c <= 'Z'; ++c) context.add_variable(std::string(1, c), column++);
    return context;
}

}  // namespace

evo::String_table legacy_data_table(const quorix::data_set& data) {
    const auto rows = data.X_.size1();
    const auto columns = data.X_.size2();
    // Two name rows sit above the values. The cells are indexed by column, then row, so a value of
    // row r sits at r + 2.
    evo::String_table table(static_cast<int>(rows + 2), static_cast<int>(columns));
    for (std::size_t c = 0; c < columns; ++c) {
        auto& cells = table.cells[c];
        // A column beyond the symbol list is named with the table's empty cell.
        const std::string& name = c < data.X_symbols_.size() ? data.X_symbols_[c] : table.empty_cell;
        cells[0] = name;
        cells[1] = name;
        for (std::size_t r = 0; r < rows; ++r) cells[r + 2] = boost::lexical_cast<std::string>(data.X_(r, c));
    }
    return table;
}

Op_flags building_block_ops(const std::vector<std::string>& blocks) {
    const math::Context context = building_block_context();
    const math::Expression_grammar grammar(context);
    Op_flags roots;
    for (const std::string& block : blocks) {
        math::Expression parsed;
        grammar.parse(block, parsed);  // a partial read still names its root
        // An operator id is flagged once, however many blocks share it as their root.
        roots.set(static_cast<std::size_t>(parsed.op.id));
    }
    // Constant and integer roots are cleared, so a block that fails to parse, or is a plain
    // number, enables nothing.
    roots.reset(math::op::CONSTANT);
    roots.reset(math::op::INTEGER);
    return roots;
}

boost::shared_ptr<evo::Settings> legacy_search_settings(const quorix::data_set& data,
                                                        const quorix::search_options& options) {
    auto settings = boost::make_shared<evo::Settings>();
    // Every step below changes what the data preparation reads; the data are prepared once, at
    // the end. The steps in between never read the prepared data.
    settings->load_table(legacy_data_table(data));

    math::Expression target;
    {
        const math::Expression_grammar grammar(settings->context);
        grammar.parse(options.search_relationship_, target);  // whatever it reads is the target
    }
    // Deferred preparation leaves the data work to prepare_data at the end. A nonempty string is
    // the reason the target was refused.
    const std::string refusal = settings->set_target(std::move(target), evo::Preparation::deferred);
    if (!refusal.empty()) throw std::invalid_argument(refusal);
    settings->metric = options.fitness_metric_;

    const Op_flags allowed = building_block_ops(options.building_blocks_);
    // A negative equation count counts as 0. The loop also stops at the end of function_options,
    // so no index runs past it.
    const auto equations = static_cast<std::size_t>(std::max(settings->context.equation_count, 0));
    for (std::size_t e = 0; e < equations && e < settings->function_options.size(); ++e) {
        evo::Function_options& ops = settings->function_options[e];
        ops.set_defaults();
        // Each equation starts from its defaults. Then every operator from VARIABLE up is enabled
        // exactly when some block has it at its root, while ids below VARIABLE keep their
        // defaults.
        for (int k = math::op::VARIABLE; k < math::op::OP_COUNT; ++k)
            ops.ops[static_cast<std::size_t>(k)].enabled = allowed.test(static_cast<std::size_t>(k));
    }

    // Every row trains and validates, in order.
    settings->options.put(evo::option_key::data_mode, 2);
    settings->options.put(evo::option_key::custom_split_mode, 1);
    settings->options.put(evo::option_key::custom_train_fraction, 1.0);
    settings->options.put(evo::option_key::custom_validation_fraction, 1.0);

    // Applies the operator choices, still deferring the data work.
    settings->apply_function_options(evo::Preparation::deferred);
    // This is the only preparation, run with cleaning after every step that changes what it reads.
    settings->prepare_data(evo::Cleaning::run);
    return settings;
}

}  // namespace net
