#include "math/simplify/passes.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "math/model/clock_seed.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/simplify/final_form.hpp"
#include "math/simplify/normalisation.hpp"

namespace math {

namespace {

void run_passes(Expression& tree, const Data_set& data, const Context& context, Expansion expansion,
                const Stop_request* stop) {
    simplify_normalize_rules(tree, data, context, stop);
    simplify_rules(tree, data, context, expansion, stop);
    simplify_final_rules(tree, data, context, stop);
}

}  // namespace

bool expression_simplify(Expression& tree, const Data_set& data, const Context& context, Expansion expansion,
                         const Stop_request* stop) {
    const Expression before = tree;
    run_passes(tree, data, context, expansion, stop);
    return !(tree == before);
}

bool simplify_register_code(Bytecode& code, const Data_set& data, const Context& context, Expansion expansion,
                            const Stop_request* stop) {
    const int n = code.size();
    // Decoding follows a shared instruction once per path and builds one level per instruction
    // of a chain; a code over either budget, or over the simplifier's own, is left as it is.
    if (n == 0 || !code.decodable(n - 1) ||
        code.decoded_size(n - 1) > std::max<std::size_t>(max_simplified_nodes, static_cast<std::size_t>(n)))
        return false;
    Expression tree = code.decode(n - 1);
    if (!expression_simplify(tree, data, context, expansion, stop)) return false;
    // A node short of its operands cannot be encoded; no rule should leave one, but a code that
    // stays as it was is the safe answer.
    if (!has_enough_children(tree)) return false;
    Bytecode fresh;
    fresh.encode(tree);
    Rand48 padding;
    seed_from_clock(padding);
    if (fresh.size() > n) fresh.compact();
    if (fresh.size() < n) fresh.pad(n, padding, context);
    code = std::move(fresh);
    return true;
}

}  // namespace math
