// Client expression text: the grammar, then printing, encoding and decoding what it read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/expression_parse.hpp"
#include "math/model/register_code.hpp"

namespace {
const math::Context& context() {
    static const math::Context ctx = [] {
        math::Context c;
        for (const char* name : {"x", "y", "z", "x1", "rate"}) c.add_variable(name, c.variable_count);
        c.equation_count = 2;
        return c;
    }();
    return ctx;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    math::Expression tree;
    if (math::parse_expression(text, context(), tree) == 0) return 0;
    const std::string printed = tree.to_text(context(), "%.17g");
    math::Expression again;
    math::parse_expression(printed, context(), again);
    if (!math::has_enough_children(tree)) return 0;
    math::Bytecode code;
    code.encode(tree);
    // Whatever the reader builds either decodes back or is refused by the checks for code
    // from outside; it never takes the decoder past its bounds.
    if (math::validate_code(code).empty()) {
        const math::Expression decoded = math::Expression::from_bytecode(code);
        std::string code_text;
        code.print(code.size() - 1, code_text, context(), "%.10g", false);
    }
    return 0;
}
