/*
 * Evaluates a pointwise expression over a series one chunk of rows at a time. prepare flattens the
 * tree in post-order into steps, giving each step that needs rows a buffer of chunk_rows doubles
 * and reusing the buffers of operands already consumed. evaluate_rows plans the steps for the
 * given series: steps with one value for all rows are computed once, and complete columns are read
 * in place. It then runs the remaining steps over each chunk, with the root writing straight into
 * out. Nodes the chunk path does not take go to the pairwise evaluator, two rows at a time.
 */
#include "math/eval/series_evaluator_x2.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/eval/chunk_kernels.hpp"
#include "math/eval/evaluation_frame.hpp"
#include "math/eval/operator_kernels.hpp"
#include "math/model/solution.hpp"

namespace math {

namespace {

// Ids whose value depends on neither row nor lane: structure queries, aggregates, N.
bool row_invariant(int id) noexcept { return id >= op::VARIABLES && id <= op::ROW_COUNT; }

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Working rows start on a cache line, so that no full-width load or store of them straddles two.
constexpr std::size_t buffer_alignment = 64;

}  // namespace

Series_evaluator_x2::Series_evaluator_x2(const Expression& e) { prepare(e); }

// Recompiles into the kept storage; the buffer block is replaced only when the new expression
// needs more buffers than it holds, so it never shrinks.
void Series_evaluator_x2::prepare(const Expression& e) {
    steps_.clear();
    free_buffers_.clear();
    buffer_count_ = 0;
    compile(e);
    if (buffer_count_ <= buffer_capacity_) return;
    if (buffers_ != nullptr) ::operator delete(buffers_, std::align_val_t(buffer_alignment));
    // Cleared before the allocation, so that if it throws, the destructor does not free the old
    // block a second time.
    buffers_ = nullptr;
    buffer_capacity_ = 0;
    buffers_ = static_cast<double*>(::operator new(static_cast<std::size_t>(buffer_count_) * chunk_rows * sizeof(double),
                                                   std::align_val_t(buffer_alignment)));
    buffer_capacity_ = buffer_count_;
}

Series_evaluator_x2::~Series_evaluator_x2() {
    if (buffers_ != nullptr) ::operator delete(buffers_, std::align_val_t(buffer_alignment));
}

// Allocates buffers like registers. Each step is the operand of at most one later step, so its
// buffer is free once that step is added. Example a + b: a takes buffer 0 and b buffer 1; adding
// the sum returns 0, then 1, to the free list, and the sum takes 1.
int Series_evaluator_x2::add_step(Step s) {
    // Operands die here: their buffers may be reused, even for this step's own result, since
    // every kernel reads a row before it writes it.
    for (int j = 0; j < s.operands; ++j) {
        const int o = s.operand[j];
        if (o >= 0 && steps_[static_cast<std::size_t>(o)].buffer >= 0)
            free_buffers_.push_back(steps_[static_cast<std::size_t>(o)].buffer);
    }
    // Constant, nan and row-invariant steps hold one value and get no rows; their buffer stays
    // negative, so the test above never frees them.
    const bool needs_buffer = s.kind != Kind::constant && s.kind != Kind::nan && s.kind != Kind::invariant;
    if (needs_buffer) {
        if (!free_buffers_.empty()) {
            s.buffer = free_buffers_.back();
            free_buffers_.pop_back();
        } else {
            s.buffer = buffer_count_++;
        }
    }
    steps_.push_back(s);
    return static_cast<int>(steps_.size()) - 1;
}

// Post-order: children get their steps first, so every step's operands precede it and the root's
// step ends steps_.
int Series_evaluator_x2::compile(const Expression& e) {
    const int id = e.op.id;
    Step s;
    s.node = &e;
    // No children are compiled here: one step evaluates the whole subtree, once for the series
    // when its id is row-invariant, else pair by pair.
    if (id == op::CALL || !op::is_pointwise(id)) {
        s.kind = row_invariant(id) ? Kind::invariant : Kind::opaque;
        return add_step(s);
    }
    const std::size_t k = e.children.size();
    const std::size_t a = static_cast<std::size_t>(op::arity(id));
    // Too few children: the node is NaN for every row, and its children are not compiled.
    if (k < a) {
        s.kind = Kind::nan;
        return add_step(s);
    }
    // Column windows test both rows of a pair together, and folds of operators that are not
    // binary are rare: both stay with the pairwise evaluator.
    if (op::is_column_window(id) || (k > a && a != 2)) {
        s.kind = Kind::opaque;
        return add_step(s);
    }
    if (id == op::CONSTANT || id == op::INTEGER) {
        s.kind = Kind::constant;
        s.value = id == op::CONSTANT ? e.op.value : static_cast<double>(e.op.integer);
        return add_step(s);
    }
    if (id == op::VARIABLE) {
        s.kind = Kind::variable;
        return add_step(s);
    }
    // chunk_op may be negative; such steps run the per-row scalar kernel in evaluate_rows.
    s.kind = Kind::lane;
    s.chunk_op = chunk::index_of(id);
    if (k == a) {
        s.operands = static_cast<int>(a);
        for (std::size_t j = 0; j < a; ++j) s.operand[j] = compile(e.children[j]);
        return add_step(s);
    }
    // Left fold of a binary operator over further children.
    s.operands = 2;
    s.operand[0] = compile(e.children[0]);
    s.operand[1] = compile(e.children[1]);
    int r = add_step(s);
    for (std::size_t j = 2; j < k; ++j) {
        Step f = s;
        f.buffer = -1;
        f.operand[0] = r;
        f.operand[1] = compile(e.children[j]);
        r = add_step(f);
    }
    return r;
}

std::size_t Series_evaluator_x2::evaluate(double* out, const Data_set& data, int series,
                                          const Context& context, const evo::Solution& solution) {
    return evaluate_rows(out, data, series, context, solution, 0, static_cast<std::size_t>(-1));
}

// Writes rows first + offset onward into out[0..] and returns how many. Example: 10 rows,
// history_rows 3, offset 2, wanted 4: first is 3, count is 2 + min(4, 5) = 6, and rows 5 to 8 go
// to out[0..3], returning 4.
std::size_t Series_evaluator_x2::evaluate_rows(double* out, const Data_set& data, int series,
                                               const Context& context, const evo::Solution& solution,
                                               std::size_t offset, std::size_t wanted) {
    const Data_series& ser = data.series[static_cast<std::size_t>(series)];
    const std::size_t rows = static_cast<std::size_t>(ser.row_count());
    const std::size_t first = static_cast<std::size_t>(std::max(context.history_rows, 0));
    // An even offset keeps opaque steps on the same row pairs as a run from offset 0; an odd one,
    // an unprepared evaluator or nothing past the history returns 0.
    if (first >= rows || steps_.empty() || offset >= rows - first || offset % 2 != 0) return 0;
    const std::size_t count = offset + std::min(wanted, rows - first - offset);
    const int first_row = static_cast<int>(first);

    // Plan: which steps hold one value for every row, and what it is.
    for (Step& s : steps_) {
        s.scalar = false;
        s.column = false;
        s.per_row_variable = false;
        switch (s.kind) {
        case Kind::constant:
            s.scalar = true;
            break;
        case Kind::nan:
            s.scalar = true;
            s.value = nan;
            break;
        case Kind::variable: {
            const int v = s.node->op.variable;
            // A variable outside the series' columns reads NaN. A column holding every row is read
            // in place from row first on; a shorter one goes through ser.value row by row.
            if (v < 0 || v >= ser.column_count()) {
                s.scalar = true;
                s.value = nan;
            } else if (ser.columns[static_cast<std::size_t>(v)].size() >= rows) {
                s.column = true;
                s.rows = ser.columns[static_cast<std::size_t>(v)].data() + first;
            } else {
                s.per_row_variable = true;
            }
            break;
        }
        case Kind::invariant: {
            // Computed once at the first pair; the pair repeats row first when the series has only
            // that row.
            const int pair[2] = {first + 1 < rows ? first_row + 1 : first_row, first_row};
            s.scalar = true;
            s.value = lane0(pair_value(*s.node, pair_frame(data, series, pair, context, solution, 0)));
            break;
        }
        case Kind::opaque:
            break;
        case Kind::lane: {
            // Constant folding: when every operand has a single value, the step is evaluated once,
            // with both lanes on row first, and itself becomes a single value.
            bool all_scalar = true;
            __m128d args[3] = {nan_x2(), nan_x2(), nan_x2()};
            for (int j = 0; j < s.operands; ++j) {
                const int o = s.operand[j];
                if (o < 0) continue;
                const Step& a = steps_[static_cast<std::size_t>(o)];
                all_scalar = all_scalar && a.scalar;
                args[j] = _mm_set1_pd(a.value);
            }
            if (all_scalar) {
                const int pair[2] = {first_row, first_row};
                s.scalar = true;
                s.value = lane0(apply_pair(s.node->op, pair_frame(data, series, pair, context, solution, 0), args));
            }
            break;
        }
        }
        if (!s.scalar && !s.column) s.rows = buffers_ + static_cast<std::size_t>(s.buffer) * chunk_rows;
    }

    // The kernels of the widest set the processor has (or the one asked for), chosen once.
    const chunk::Kernels& chunk_table = chunk::active_kernels();
    const Step& root = steps_.back();
    for (std::size_t start = offset; start < count; start += chunk_rows) {
        const std::size_t len = std::min(chunk_rows, count - start);
        for (std::size_t t = 0; t < steps_.size(); ++t) {
            Step& s = steps_[t];
            if (s.scalar || s.column) continue;
            // The root writes straight into out. The rest write into their own buffers, which
            // later steps of this chunk read.
            double* o = (t + 1 == steps_.size()) ? out + (start - offset) : const_cast<double*>(s.rows);
            // Column operands point at the whole column and are moved on by start; buffer operands
            // hold only this chunk. A missing operand is the single value NaN.
            auto operand = [&](int j, bool& scalar, double& value) -> const double* {
                const int idx = s.operand[j];
                if (idx < 0) {
                    scalar = true;
                    value = nan;
                    return nullptr;
                }
                const Step& a = steps_[static_cast<std::size_t>(idx)];
                scalar = a.scalar;
                value = a.value;
                return a.column ? a.rows + start : a.rows;
            };
            if (s.chunk_op >= 0) {
                chunk::Operand args[3] = {{nullptr, nan}, {nullptr, nan}, {nullptr, nan}};
                for (int j = 0; j < s.operands; ++j) {
                    bool scalar;
                    double value;
                    const double* rows_of = operand(j, scalar, value);
                    args[j] = chunk::Operand{scalar ? nullptr : rows_of, value};
                }
                chunk_table.op[s.chunk_op](o, args, len);
                continue;
            }
            switch (s.kind) {
            case Kind::variable: {
                const int v = s.node->op.variable;
                for (std::size_t i = 0; i < len; ++i) o[i] = ser.value(static_cast<int>(first + start + i), v);
                break;
            }
            case Kind::opaque:
                // Each pair evaluation gives lane 0 for row k and lane 1 for k + 1. The series'
                // last row pairs with itself, and an odd chunk end drops lane 1.
                for (std::size_t i = 0; i < len; i += 2) {
                    const int k = static_cast<int>(first + start + i);
                    const int pair[2] = {first + start + i + 1 < rows ? k + 1 : k, k};
                    const __m128d r = pair_value(*s.node, pair_frame(data, series, pair, context, solution, 0));
                    o[i] = lane0(r);
                    if (i + 1 < len) o[i + 1] = lane1(r);
                }
                break;
            case Kind::lane: {
                bool sc[3] = {true, true, true};
                double v[3] = {nan, nan, nan};
                const double* p[3] = {nullptr, nullptr, nullptr};
                for (int j = 0; j < s.operands; ++j) p[j] = operand(j, sc[j], v[j]);
                const std::size_t st[3] = {sc[0] ? 0u : 1u, sc[1] ? 0u : 1u, sc[2] ? 0u : 1u};
                const double* q[3] = {sc[0] ? &v[0] : p[0], sc[1] ? &v[1] : p[1], sc[2] ? &v[2] : p[2]};
                const Op& o_op = s.node->op;
                // The common one-argument functions call the library directly, as the scalar
                // switch does.
                if (s.operands == 1 && !sc[0]) {
                    const double* a = p[0];
                    switch (o_op.id) {
                    case op::SIN: for (std::size_t i = 0; i < len; ++i) o[i] = std::sin(a[i]); continue;
                    case op::COS: for (std::size_t i = 0; i < len; ++i) o[i] = std::cos(a[i]); continue;
                    case op::EXP: for (std::size_t i = 0; i < len; ++i) o[i] = std::exp(a[i]); continue;
                    case op::LOG: for (std::size_t i = 0; i < len; ++i) o[i] = std::log(a[i]); continue;
                    case op::TANH: for (std::size_t i = 0; i < len; ++i) o[i] = std::tanh(a[i]); continue;
                    default: break;
                    }
                }
                const kernels::Scalar_kernel kernel = kernels::of(o_op.id).scalar;
                for (std::size_t i = 0; i < len; ++i) {
                    const double args[3] = {q[0][i * st[0]], q[1][i * st[1]], q[2][i * st[2]]};
                    o[i] = kernel(o_op, args);
                }
                break;
            }
            default:
                break;
            }
        }
        // A single-valued or in-place root ran no step above, so out is filled from it here, chunk
        // by chunk.
        if (root.scalar) std::fill(out + (start - offset), out + (start - offset) + len, root.value);
        else if (root.column) std::copy(root.rows + start, root.rows + start + len, out + (start - offset));
    }
    return count - offset;
}

}  // namespace math
