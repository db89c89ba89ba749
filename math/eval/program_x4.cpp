// Compilation of a tree into flat steps over registers of per-entry lanes, and the run that
// applies each step to every entry before the next step.

#include "math/eval/program_x4.hpp"

#include "math/eval/evaluation_frame.hpp"
#include "math/eval/evaluation_support.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/eval/columns_x4.hpp"
#include "math/eval/lanes_x4.hpp"
#include "math/eval/operator_kernels.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

namespace math {

namespace {
using evaluation::series_at;
using op::is_column_window;
namespace wide = program_x4_kernels;

// The wide run's operation for each operator id; no_code where the baseline kernel runs (the
// library functions taken lane by lane, and the rules computed in double precision).
constexpr std::array<std::int8_t, op::OP_COUNT> wide_codes = [] {
    std::array<std::int8_t, op::OP_COUNT> t{};
    for (auto& c : t) c = wide::no_code;
    const std::pair<int, wide::Code> rows[] = {
        {op::ADD, wide::add},              {op::SUBTRACT, wide::subtract},
        {op::MULTIPLY, wide::multiply},    {op::DIVIDE, wide::divide},
        {op::SIN, wide::sine},             {op::COS, wide::cosine},
        {op::NEGATE, wide::negate},        {op::EXP, wide::exponential},
        {op::LOG, wide::logarithm},        {op::ABS, wide::absolute},
        {op::IF, wide::choice},            {op::EQUATION_EQUAL, wide::equal},
        {op::LOGISTIC, wide::logistic},    {op::STEP, wide::step},
        {op::SGN, wide::sign},             {op::GAUSS, wide::gauss},
        {op::MIN, wide::minimum},          {op::MAX, wide::maximum},
        {op::EQUAL, wide::equal},          {op::LESS, wide::less},
        {op::LESS_OR_EQUAL, wide::less_or_equal}, {op::GREATER, wide::greater},
        {op::GREATER_OR_EQUAL, wide::greater_or_equal}, {op::AND, wide::conjunction},
        {op::OR, wide::disjunction},       {op::XOR, wide::exclusive},
        {op::NOT, wide::negation_of_truth}, {op::SQRT, wide::square_root},
        {op::REQUIRE, wide::requirement},  {op::BETWEEN, wide::between},
        {op::CONSTRAIN, wide::constrain},
    };
    for (const auto& r : rows) t[static_cast<std::size_t>(r.first)] = static_cast<std::int8_t>(r.second);
    return t;
}();

// The value a data-free leaf writes to every lane, as its kernel computes it; false for any
// other operator.
bool constant_value(const Op& o, float& value) noexcept {
    switch (o.id) {
    case op::CONSTANT: value = static_cast<float>(o.value); return true;
    case op::INTEGER: value = static_cast<float>(o.integer); return true;
    case op::CUSTOM0: case op::CUSTOM1: case op::CUSTOM2: case op::CUSTOM3: value = 0.0f; return true;
    default: return false;
    }
}

// What compiling an instruction of register code needs of its operator; the last row is that
// of ids outside the table.
struct Compile_row {
    std::int8_t wide;   // the wide run's operation, or no_code
    std::int8_t arity;  // argument slots read, 0 to 3
    bool constant;      // a data-free leaf, written once before the steps
    bool column;        // a column window form
};

const std::array<Compile_row, op::OP_COUNT + 1>& compile_rows() {
    static const std::array<Compile_row, op::OP_COUNT + 1> rows = [] {
        std::array<Compile_row, op::OP_COUNT + 1> t{};
        for (int id = 0; id <= op::OP_COUNT; ++id) {
            Compile_row& r = t[static_cast<std::size_t>(id)];
            const bool known = op::is_valid(id);
            float value = 0.0f;
            r.wide = known ? wide_codes[static_cast<std::size_t>(id)] : std::int8_t{wide::no_code};
            r.arity = static_cast<std::int8_t>(known ? std::min(std::max(op::arity(id), 0), 3) : 0);
            Op o;
            o.id = static_cast<op::OP_ID>(known ? id : 0);
            r.constant = known && constant_value(o, value);
            r.column = known && is_column_window(id);
        }
        return t;
    }();
    return rows;
}

// Entries per block of a long predictor: 64 entries are 1 KiB a register.
constexpr std::size_t block_entries = 64;

// Registers of the wide runs hold a multiple of four entries, so that no kernel has a tail.
std::size_t padded(std::size_t count) noexcept { return (count + 3) & ~std::size_t{3}; }
}  // namespace

void Program_x4::compile(const Expression& tree, const Context& context, const evo::Solution& solution) {
    solution_ = &solution;
    step_count_ = 0;
    scratch_top_ = 0;
    registers_ = 1;
    constants_.clear();
    constants_.push_back({0, std::numeric_limits<float>::quiet_NaN()});
    constants_written_ = 0;
    reads_.clear();
    result_ = compile_node(tree, context);
}

int Program_x4::add_constant(float value) {
    // Field by field, as a step below.
    constants_.emplace_back();
    constants_.back().reg = registers_;
    constants_.back().value = value;
    return registers_++;
}

int Program_x4::add_step(Kind kind, const Op& o, const Context* context, int in0, int in1, int in2) {
    if (kind == VARIABLE) {
        const std::int32_t v = o.variable;
        for (const Read& r : reads_)
            if (r.variable == v) return r.reg;
        reads_.emplace_back();
        reads_.back().reg = registers_;
        reads_.back().variable = v;
        return registers_++;
    }
    float value = 0.0f;
    if (kind == PURE && constant_value(o, value)) return add_constant(value);
    // Field by field into the slot: a whole Step assembled on the stack and copied stalls on
    // store forwarding, and this runs for every node of every candidate scored.
    if (step_count_ == steps_.size()) steps_.emplace_back();
    Step& s = steps_[step_count_++];
    s.kind = kind;
    const int id = o.id;
    s.code.code = kind == PURE && op::is_valid(id) ? wide_codes[static_cast<std::size_t>(id)] : std::int8_t{wide::no_code};
    s.code.out = registers_++;
    s.code.in[0] = in0;
    s.code.in[1] = in1;
    s.code.in[2] = in2;
    s.op = &o;
    s.context = context;
    s.node = nullptr;
    return s.code.out;
}

// Mirrors the top level of Expression::evaluate_x4; returns the register of the node's value.
int Program_x4::compile_node(const Expression& e, const Context& context) {
    const int id = e.op.id;
    if (id == op::CALL) return compile_call(e, context);
    if (!op::is_pointwise(id)) {
        // A statistic over all rows is the same for every entry: one step, computed once a run.
        const Kind kind = (id >= op::MEAN && id <= op::SUM) ? AGGREGATE : TREE;
        const int r = add_step(kind, e.op, &context, 0, 0, 0);
        steps_[step_count_ - 1].node = &e;
        return r;
    }
    const std::size_t k = e.children.size();
    const std::size_t a = static_cast<std::size_t>(op::arity(id));
    if (k < a || a > 3) return 0;
    const Kind kind = id == op::VARIABLE ? VARIABLE : is_column_window(id) ? COLUMN : PURE;
    int in[3] = {0, 0, 0};
    if (k == a) {
        for (std::size_t j = 0; j < a; ++j) in[j] = compile_node(e.children[j], context);
        return add_step(kind, e.op, &context, in[0], in[1], in[2]);
    }
    if (a == 0) return 0;
    in[0] = compile_node(e.children[0], context);
    in[1] = compile_node(e.children[1], context);
    int r = add_step(kind, e.op, &context, in[0], in[1], 0);
    for (std::size_t j = 2; j < k; ++j) {
        const int next = compile_node(e.children[j], context);
        r = add_step(kind, e.op, &context, r, next, 0);
    }
    return r;
}

// A top-level equation call: the called code's steps are laid out inline, its variables
// reading the registers of the call's arguments.
int Program_x4::compile_call(const Expression& e, const Context& context) {
    const evo::Solution& solution = *solution_;
    const int i = e.op.index;
    const evo::Solution_equation* called = evaluation::called_equation(solution, context, i);
    if (!called) return 0;
    const Context& sub = context.equation_contexts[static_cast<std::size_t>(i)];
    const evo::Solution_equation& eq = *called;
    const int n = eq.code.size();

    const int len = evaluation::call_argument_slots(e.children.size(), sub.variable_count);
    // This call's frame in the scratch list: len argument registers (-1 until the argument is
    // compiled), a spare slot holding register 0, then n instruction registers. Nested calls
    // push frames above it, so it is addressed by index only.
    const std::size_t args = scratch_top_;
    const std::size_t spare = args + static_cast<std::size_t>(len);
    const std::size_t reg = spare + 1;
    const std::size_t end = reg + static_cast<std::size_t>(n);
    // The list keeps its largest size from compilation to compilation; a frame is written whole.
    if (scratch_.size() < end) scratch_.resize(end);
    std::fill(scratch_.data() + args, scratch_.data() + spare, -1);
    std::fill(scratch_.data() + spare, scratch_.data() + end, 0);
    scratch_top_ = end;
    const std::size_t flagged = std::min(eq.used.size(), static_cast<std::size_t>(n));
    const RegisterOp* code = eq.code.ops.data();
    const char* used = eq.used.data();

    const auto& rows = compile_rows();
    // Raw pointers for the loop, taken again after an argument's compilation, which may grow
    // both lists: through the vectors every store to a step would reload them.
    int* frame = nullptr;
    Step* steps = nullptr;
    auto take = [&] {
        if (steps_.size() < step_count_ + flagged) steps_.resize(step_count_ + flagged);
        frame = scratch_.data();
        steps = steps_.data();
    };
    take();
    for (std::size_t t = 0; t < flagged; ++t) {
        if (!used[t]) continue;
        const RegisterOp& r = code[t];
        const int id = r.op.id;
        if (id == op::VARIABLE) {
            // An argument is compiled where the code first reads it, so that one it never reads
            // costs nothing; its steps come before every step that uses it.
            const std::int32_t v = r.op.variable;
            if (v < 0 || v >= len) {
                frame[reg + t] = 0;
                continue;
            }
            const std::size_t slot = args + static_cast<std::size_t>(v);
            if (frame[slot] < 0) {
                const int a = compile_node(e.children[static_cast<std::size_t>(v)], context);
                take();
                frame[slot] = a;
            }
            frame[reg + t] = frame[slot];
            continue;
        }
        const Compile_row& row = rows[op::is_valid(id) ? static_cast<std::size_t>(id) : rows.size() - 1];
        if (row.constant) {
            float value = 0.0f;
            constant_value(r.op, value);
            frame[reg + t] = add_constant(value);
            continue;
        }
        // An argument past the arity or not of an earlier instruction reads register 0.
        auto argument_register = [&](int q) {
            const std::int32_t from = r.args[static_cast<std::size_t>(q)];
            const bool known = (q < row.arity) & (from >= 0) & (static_cast<std::size_t>(from) < t);
            return frame[spare + static_cast<std::size_t>(known) * (static_cast<std::size_t>(from) + 1)];
        };
        Step& s = steps[step_count_++];
        s.code.code = row.wide;
        s.code.out = registers_;
        s.code.in[0] = argument_register(0);
        s.code.in[1] = argument_register(1);
        s.code.in[2] = argument_register(2);
        s.kind = row.column ? COLUMN : PURE;
        s.op = &r.op;
        s.context = &sub;
        frame[reg + t] = registers_++;
    }
    const int root = scratch_[end - 1];
    scratch_top_ = args;
    return root;
}

void Program_x4::read_variables(const Data_set& data, const evo::Predictor_entry* entries, std::size_t count,
                                Instruction_set set, Lanes_x4* work, std::size_t stride) {
    constexpr std::size_t entry_stride = sizeof(evo::Predictor_entry);
    // The columns are looked up once for each run of entries on one series.
    for (std::size_t e = 0; e < count;) {
        std::size_t end = e + 1;
        while (end < count && entries[end].series == entries[e].series) ++end;
        const Data_series* series = series_at(data, entries[e].series);
        batch_.clear();
        for (const Read& r : reads_) {
            Lanes_x4* o = work + static_cast<std::size_t>(r.reg) * stride + e;
            const std::int32_t v = r.variable;
            if (!series || v < 0 || v >= series->column_count()) {
                std::fill(o, o + (end - e), nan_x4());
                continue;
            }
            const auto& column = series->columns[static_cast<std::size_t>(v)];
            batch_.emplace_back();
            wide::Column_read& c = batch_.back();
            c.values = column.data();
            c.row_count = std::min<std::int64_t>(series->row_count(), static_cast<std::int64_t>(column.size()));
            c.out = reinterpret_cast<float*>(o);
        }
        const std::int32_t* rows = entries[e].rows.data();
        switch (set) {
        case Instruction_set::avx512: wide::read_columns_avx512(batch_.data(), batch_.size(), rows, entry_stride, end - e); break;
        case Instruction_set::avx2: wide::read_columns_avx2(batch_.data(), batch_.size(), rows, entry_stride, end - e); break;
        default:
            for (const wide::Column_read& c : batch_)
                for (std::size_t k = e; k < end; ++k)
                    reinterpret_cast<Lanes_x4*>(c.out)[k - e] = x4::gather_x4(c.values, c.row_count, entries[k].rows.data(), 0);
            break;
        }
        e = end;
    }
}

void Program_x4::run(const Data_set& data, const evo::Predictor_entry* entries, std::size_t count, Lanes_x4* out) {
    if (count == 0) return;
    const Instruction_set set = active_instruction_set();
    // Long predictors run in blocks whose registers all stay in the first-level caches. The
    // baseline kernels take a block's entries; the wide ones a padded count.
    const std::size_t block = std::min(count, block_entries);
    const std::size_t stride = set != Instruction_set::sse2 ? padded(block) : block;
    const std::size_t need = static_cast<std::size_t>(registers_) * stride;
    if (work_.size() < need) {
        work_.resize(need);
        constants_written_ = 0;
    }
    if (constants_written_ != stride) {
        const wide::Registers all{reinterpret_cast<float*>(work_.data()), stride, stride};
        switch (set) {
        case Instruction_set::avx512: wide::fill_constants_avx512(constants_.data(), constants_.size(), all); break;
        case Instruction_set::avx2: wide::fill_constants_avx2(constants_.data(), constants_.size(), all); break;
        default:
            for (const Constant& c : constants_) {
                Lanes_x4* r = work_.data() + static_cast<std::size_t>(c.reg) * stride;
                std::fill(r, r + stride, _mm_set1_ps(c.value));
            }
            break;
        }
        constants_written_ = stride;
    }
    for (std::size_t first = 0; first < count; first += block)
        run_block(data, entries + first, std::min(block, count - first), set, stride, out + first);
}

void Program_x4::run_block(const Data_set& data, const evo::Predictor_entry* entries, std::size_t count,
                           Instruction_set set, std::size_t stride, Lanes_x4* out) {
    auto reg = [&](int r) { return work_.data() + static_cast<std::size_t>(r) * stride; };
    if (!reads_.empty()) read_variables(data, entries, count, set, work_.data(), stride);
    const wide::Registers registers{reinterpret_cast<float*>(work_.data()), stride, padded(count)};

    for (std::size_t k = 0; k < step_count_; ++k) {
        if (set != Instruction_set::sse2 && steps_[k].code.code != wide::no_code) {
            // A run of data-free steps goes to the wide kernels in one call.
            std::size_t end = k + 1;
            while (end < step_count_ && steps_[end].code.code != wide::no_code) ++end;
            if (set == Instruction_set::avx512)
                wide::run_avx512(&steps_[k].code, sizeof(Step), end - k, registers);
            else
                wide::run_avx2(&steps_[k].code, sizeof(Step), end - k, registers);
            k = end - 1;
            continue;
        }
        const Step& s = steps_[k];
        Lanes_x4* o = reg(s.code.out);
        switch (s.kind) {
        case PURE:
            kernels::of(s.op->id).quad(*s.op, count, reg(s.code.in[0]), reg(s.code.in[1]), reg(s.code.in[2]), o);
            break;
        case VARIABLE: break;  // read before the steps
        case COLUMN:
            for (std::size_t e = 0; e < count; ++e)
                o[e] = series_at(data, entries[e].series)
                           ? x4::column_window(*s.op, data, entries[e].series, entries[e].rows.data(), *s.context)
                           : nan_x4();
            break;
        case AGGREGATE: {
            Lanes_x4 v;
            s.node->aggregate_x4(v, data, *s.context, *solution_, 0);
            std::fill(o, o + count, v);
            break;
        }
        case TREE:
            for (std::size_t e = 0; e < count; ++e) {
                const evo::Predictor_entry& entry = entries[e];
                // An entry naming no series still gets the values that do not read it.
                o[e] = quad_row_value(*s.node, quad_frame(data, entry.series, entry.rows.data(), *s.context, *solution_, 0));
            }
            break;
        }
    }
    std::copy(reg(result_), reg(result_) + count, out);
}

}  // namespace math
