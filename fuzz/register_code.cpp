// Register code from outside, as instruction records with used flags: checked, then decoded,
// printed, compacted and padded when accepted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"

namespace {
// Reads the input front to back; zeros once it runs out.
struct Reader {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::int32_t int32() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(byte()) << (8 * k);
        std::int32_t s;
        std::memcpy(&s, &v, sizeof s);
        return s;
    }
    // Small numbers mostly, any 32-bit value sometimes.
    std::int32_t small() {
        const std::uint8_t b = byte();
        return b < 0xF0 ? static_cast<std::int32_t>(b) - 8 : int32();
    }
    double value() {
        static const double table[] = {0.0, -0.0, 1.0, -2.5, 3.0, std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(), 1e300, 5e-324, 0.1};
        const std::uint8_t b = byte();
        if (b < 10) return table[b];
        std::uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits |= static_cast<std::uint64_t>(byte()) << (8 * k);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

const math::Context& context() {
    static const math::Context ctx = [] {
        math::Context c;
        for (const char* name : {"x", "y"}) c.add_variable(name, c.variable_count);
        return c;
    }();
    return ctx;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    const std::size_t count = in.byte() | static_cast<std::size_t>(in.byte() & 0x0F) << 8;
    math::Bytecode code;
    for (std::size_t j = 0; j < count && in.at < size; ++j) {
        math::RegisterOp r;
        r.op.id = static_cast<math::op::OP_ID>(in.byte() % 90);
        r.op.value = in.value();
        r.op.integer = in.small();
        r.op.variable = in.small();
        r.op.index = in.small();
        // Arguments name the instructions just before this one mostly.
        for (auto& a : r.args) {
            const std::int64_t back = std::int64_t{static_cast<std::int32_t>(j)} - 1 - in.small();
            a = static_cast<std::int32_t>(std::clamp<std::int64_t>(back, INT32_MIN, INT32_MAX));
        }
        code.ops.push_back(r);
    }
    // The flags are those of the code, one too many or one too few; the flags of code that
    // fails the checks are never computed.
    const std::uint8_t flags = in.byte();
    std::vector<char> used(code.ops.size(), 1);
    if (math::validate_code(code).empty()) code.mark_used(used);
    if (flags & 1) used.push_back(1);
    if (flags & 2 && !used.empty()) used.pop_back();
    if (!math::validate_code(code, used).empty()) return 0;

    // Accepted code decodes, prints and compacts without throwing, and compaction keeps its tree.
    const math::Expression tree = math::Expression::from_bytecode(code);
    std::string text;
    code.print(code.size() - 1, text, context(), "%.10g", false);
    math::Bytecode compacted = code;
    compacted.compact();
    if (!math::validate_code(compacted).empty() || !(math::Expression::from_bytecode(compacted) == tree)) std::abort();
    math::Rand48 g(static_cast<std::uint64_t>(in.byte()) + 1);
    compacted.pad(code.size() + in.byte() % 16, g, context());
    if (!(math::Expression::from_bytecode(compacted) == tree)) std::abort();
    return 0;
}
