// Client solution text against settings of one to three equations, then the writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "math/model/context.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "search/settings.hpp"

namespace {
// Every variable is added at the column equal to the variable count at the time of the call. Each
// equation context is a copy of that three-variable context, and function_options gets one entry
// per equation.
evo::Settings settings(int equations, int solution_ops) {
    evo::Settings s;
    s.solution_ops = solution_ops;
    math::Context ctx;
    for (const char* name : {"x", "y", "z"}) ctx.add_variable(name, ctx.variable_count);
    s.context = ctx;
    s.context.equation_count = equations;
    s.context.equation_contexts.assign(static_cast<std::size_t>(equations), ctx);
    s.function_options.resize(static_cast<std::size_t>(equations));
    return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Built once per process. The first input byte picks one of the four settings: a byte of 6
    // gives 6 % 4 = 2, so three equations of 64 operations each. The remaining bytes are the
    // solution text.
    static const evo::Settings choices[] = {settings(1, 32), settings(2, 8), settings(3, 64), settings(1, 2)};
    const evo::Settings& s = choices[data[0] % 4];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    evo::Solution sol;
    // Text the parser refuses ends the run, so only accepted solutions are checked.
    if (!sol.parse_text(text, s)) return 0;
    // Any accepted equation must pass validate_code with no message and hold exactly solution_ops
    // codes; otherwise the run aborts.
    for (const auto& e : sol.equations)
        if (!math::validate_code(e.code, e.used).empty() || e.code.size() != s.solution_ops) std::abort();
    evo::Solution again;
    // Round trip: the written text only has to parse again without crashing, and its result is
    // ignored.
    again.parse_text(sol.to_text(s), s);
    return 0;
}
