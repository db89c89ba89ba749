#pragma once
// How a legacy client's data set and search options become the settings of a search.

#include <bitset>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "archive/legacy_data_set.hpp"
#include "archive/legacy_search_options.hpp"
#include "math/model/operators.hpp"

namespace evo {
class Settings;
class String_table;
}  // namespace evo

namespace net {

// One flag per operator id.
using Op_flags = std::bitset<math::op::OP_COUNT>;

// The text table of the data set's inputs: each column's name in its first two cells, then its
// values as text; the outputs and the per-row columns stay behind.
evo::String_table legacy_data_table(const quorix::data_set& data);

// The operator ids from 2 up that some block has at its root, read over the placeholders
// x0..x9, a..z and A..Z; a block that does not parse has a constant root and adds nothing.
Op_flags building_block_ops(const std::vector<std::string>& blocks);

// The settings of a search on this server: the data set's inputs, the relationship as target,
// the metric, the building blocks' root operators in every equation, every row both training
// and validating, the data prepared. Passes on what the data preparation throws; a target the
// settings refuse throws std::invalid_argument.
boost::shared_ptr<evo::Settings> legacy_search_settings(const quorix::data_set& data,
                                                        const quorix::search_options& options);

}  // namespace net
