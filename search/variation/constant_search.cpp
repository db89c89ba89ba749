// The constant search: one small random move of a solution's constants, kept when the score
// on the island's predictor allows. Every draw here is part of the search's reproducibility.

#include <cmath>
#include <cstddef>

#include "math/model/op.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "search/scoring/scoring_context.hpp"

namespace evo {

namespace {

// At most this many constants move; later ones keep their values.
constexpr std::size_t max_constants = 100;

// The values of the used constants, equations in order and instructions in order.
class Constant_positions {
public:
    explicit Constant_positions(Solution& solution) {
        for (Solution_equation& e : solution.equations) {
            for (std::size_t k = 0; k < e.code.ops.size(); ++k) {
                math::Op& o = e.code.ops[k].op;
                if (k >= e.used.size() || !e.used[k] || !math::op::has_value(o.id)) continue;
                values_[count_++] = &o.value;
                if (count_ == max_constants) return;
            }
        }
    }
    std::size_t size() const noexcept { return count_; }
    double& operator[](std::size_t i) noexcept { return *values_[i]; }

private:
    double* values_[max_constants];
    std::size_t count_ = 0;
};

}  // namespace

double Solution::score_with_constant_search(math::Rand48& g, const Scoring_context& context) {
    double base = error_on_rows(context);
    Constant_positions constants(*this);
    const std::size_t count = constants.size();
    if (count == 0) return base;
    if (g.coin()) {
        // One constant: shifted by [-0.1, 0.1) or scaled by [0.5, 2); a tie is kept.
        double& value = constants[g.uniform_index(static_cast<std::uint32_t>(count))];
        const double old = value;
        if (g.coin()) value = old + (g.uniform01() * 0.2 - 0.1);
        else value = old * (g.uniform01() * 1.5 + 0.5);
        double trial = base;
        try {
            trial = error_on_rows(context);
        } catch (...) {
            value = old;  // a step abandoned here leaves the solution as it was
            throw;
        }
        if (trial <= base && std::isfinite(trial)) base = trial;
        else value = old;
    } else {
        // All constants shifted by [-0.01, 0.01); only a strict improvement is kept. Only the
        // values change, so they alone are the backup.
        double backup[max_constants];
        for (std::size_t i = 0; i < count; ++i) {
            backup[i] = constants[i];
            constants[i] = constants[i] + (g.uniform01() * 0.02 - 0.01);
        }
        auto restore = [&] {
            for (std::size_t i = 0; i < count; ++i) constants[i] = backup[i];
        };
        double trial = base;
        try {
            trial = error_on_rows(context);
        } catch (...) {
            restore();
            throw;
        }
        if (trial < base && std::isfinite(trial))
            base = trial;
        else
            restore();
    }
    return base;
}

}  // namespace evo
