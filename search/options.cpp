/*
 * Builds the default operator table: every operator id starts disabled with weight 4, then fixed
 * ids are enabled and given their own weights.
 */
#include "search/options.hpp"

#include "math/model/operators.hpp"

namespace evo {

void Function_options::set_defaults() {
    ops.assign(math::op::OP_COUNT, Op_options{false, 4.0});
    for (int id : {0, 2, 3, 4, 5, 6, 7, 8}) ops[static_cast<std::size_t>(id)].enabled = true;
    for (int id : {0, 1, 2, 3, 4, 5, 9}) ops[static_cast<std::size_t>(id)].weight = 1.0;
    ops[6].weight = 2.0;
    ops[7].weight = ops[8].weight = 3.0;
    ops[11].weight = ops[15].weight = 5.0;
}

}  // namespace evo
