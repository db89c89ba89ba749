/*
 * Checks the chunk kernels and the chunked series evaluator against the two-lane pair path, bit
 * for bit, on each instruction set this processor supports. Operands come from special_value,
 * which mixes NaN payloads, infinities, signed zeros and subnormals with ordinary numbers, so a
 * change in operand order, NaN handling or flushing shows up as a bit mismatch. Guarded_rows
 * places rows against an inaccessible page, so a tail loop that reads or writes one double too far
 * faults instead of passing. supported_sets and table_of choose the kernel tables, and every test
 * loops over the sets that detection allows.
 */
#include "math/eval/chunk_kernels.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/eval/instruction_set.hpp"
#include "math/eval/lanes_x2.hpp"
#include "math/eval/operator_kernels.hpp"
#include "math/eval/series_evaluator_x2.hpp"
#include "math/model/context.hpp"
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "math/tree_builders.hpp"

namespace math {
namespace {
using namespace test_trees;

// Compares by raw bit pattern, so NaN payloads, NaN signs and the sign of zero all count;
// operator== would call every NaN unequal and treat 0.0 and -0.0 as equal.
std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
// Copying through memcpy keeps every bit of the pattern, so the table below gets exact payloads
// and sign bits.
double from_bits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Values that tell the rules apart: NaNs of both signs and other payloads (which one survives
// shows the operand order), signalling NaNs (quieted by arithmetic, passed on by selections), infinities, signed zeros, subnormals, ties and ordinary numbers.
double special_value(Rand48& g) {
    // Static, so the table is built once for all draws.
    static const double specials[] = {
        from_bits(0x7ff8000000000000u), from_bits(0xfff8000000000000u), from_bits(0x7ff800000000beefu),
        from_bits(0xfff8000000001234u), from_bits(0x7ff0000000000001u), from_bits(0xfff40000000000abu), 1.0 / 0.0, -1.0 / 0.0, 0.0, -0.0, 4.9e-324, -2.2e-310, 1.0, -1.0, 2.0, 0.5};
    // Half the draws take a table entry chosen uniformly. The other half give an ordinary number:
    // uniform01 shifted by 0.5 and scaled by 8, so a draw of 0.25 gives (0.25 - 0.5) * 8 = -2.0.
    if (g.uniform01() < 0.5) return specials[g.uniform_index(sizeof specials / sizeof specials[0])];
    return (g.uniform01() - 0.5) * 8.0;
}

// The instruction sets this processor runs.
std::vector<Instruction_set> supported_sets() {
    std::vector<Instruction_set> s;
    // The comparison treats the enum order as inclusion: a set is kept when its value is no
    // greater than the detected one. On a machine detected as avx2 this yields sse2 and avx2.
    for (Instruction_set i : {Instruction_set::sse2, Instruction_set::avx2, Instruction_set::avx512})
        if (static_cast<int>(i) <= static_cast<int>(detected_instruction_set())) s.push_back(i);
    return s;
}

const chunk::Kernels& table_of(Instruction_set s) {
    // Any set other than avx512 or avx2 falls through to the sse2 table.
    switch (s) {
    case Instruction_set::avx512: return chunk::avx512_kernels();
    case Instruction_set::avx2: return chunk::avx2_kernels();
    default: return chunk::sse2_kernels();
    }
}

// Runs every chunk kernel on random operands and compares each output row with lane 0 of that
// operator's pair kernel, given the same three values broadcast to both lanes.
TEST(ChunkKernels, EveryKernelGivesEachRowThePairPathsBits) {
    Rand48 g(77);
    std::vector<int> ids;
    // index_of is negative for ids that have no chunk kernel, so only ids with a kernel are
    // collected.
    for (int id = 0; id < op::OP_COUNT; ++id)
        if (chunk::index_of(id) >= 0) ids.push_back(id);
    // op_count counts kernel slots and not ids, which is why the ids number one more than the
    // slots.
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(chunk::op_count) + 1);  // two ids share equal
    for (Instruction_set s : supported_sets()) {
        const chunk::Kernels& table = table_of(s);
        for (int id : ids) {
            const Op o(static_cast<op::OP_ID>(id));
            // Lengths around the vector widths; every mix of row and single-value operands.
            for (std::size_t len : {1u, 3u, 4u, 7u, 8u, 9u, 17u, 64u})
                for (int form = 0; form < 8; ++form) {
                    // out holds one more slot than len, set to 99 as a sentinel; after the kernel
                    // that slot must still read 99.
                    std::vector<double> rows[3], out(len + 1, 99.0);
                    chunk::Operand a[3];
                    for (int j = 0; j < 3; ++j) {
                        for (std::size_t i = 0; i < len; ++i) rows[j].push_back(special_value(g));
                        const bool single = (form >> j) & 1;
                        // A null rows pointer marks the operand as a single value, and that value
                        // then stands for every row.
                        a[j] = chunk::Operand{single ? nullptr : rows[j].data(), special_value(g)};
                    }
                    table.op[chunk::index_of(id)](out.data(), a, len);
                    EXPECT_EQ(out[len], 99.0) << "wrote past the end";
                    for (std::size_t i = 0; i < len; ++i) {
                        __m128d args[3];
                        // Rebuilds what row i saw for each operand: its row entry, or its single
                        // value. Both lanes get that value, and only lane 0 is compared.
                        for (int j = 0; j < 3; ++j) args[j] = _mm_set1_pd(a[j].rows ? a[j].rows[i] : a[j].value);
                        const double want = lane0(kernels::of(id).pair(o, args));
                        // Exact bit equality: the chunk result must match the pair path even in
                        // which NaN payload it passes on.
                        ASSERT_EQ(bits(out[i]), bits(want))
                            << instruction_set_name(s) << " id " << id << " row " << i << " of " << len << " form " << form
                            << ": " << lane0(args[0]) << ", " << lane0(args[1]) << ", " << lane0(args[2]);
                    }
                }
        }
    }
}

// Rows that end where an unmapped page begins: a load or store past the last row faults.
class Guarded_rows {
public:
    // Maps two pages read-write, then makes the second one inaccessible. If either step fails,
    // map_ stays null and ok() reports it; the test asserts ok() before use.
    Guarded_rows() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        map_ = static_cast<char*>(m);
        // On an mprotect failure the mapping is released, so no pages are left mapped and the
        // object ends in the not-ok state.
        if (mprotect(map_ + page_, page_, PROT_NONE) != 0) {
            munmap(map_, 2 * page_);
            map_ = nullptr;
        }
    }
    ~Guarded_rows() {
        if (map_ != nullptr) munmap(map_, 2 * page_);
    }
    // Copying is deleted, since two copies would both unmap the same pages.
    Guarded_rows(const Guarded_rows&) = delete;
    Guarded_rows& operator=(const Guarded_rows&) = delete;
    bool ok() const { return map_ != nullptr; }
    // The last n doubles before the unmapped page.
    double* last(std::size_t n) const { return reinterpret_cast<double*>(map_ + page_) - n; }

private:
    // page_ is the system page size; map_ is the start of the two-page mapping, or null after a
    // failure.
    std::size_t page_ = 0;
    char* map_ = nullptr;
};

// Ends each operand's rows and the output at the guard page, for lengths 1 to 19, so any vector
// load or store that reaches past len faults.
TEST(ChunkKernels, TailsStayInsideRowsThatEndAtAPageEdge) {
    Guarded_rows guard[4];
    // All four mappings must exist, since last() does arithmetic on map_ and would be meaningless
    // on null.
    for (const Guarded_rows& g : guard) ASSERT_TRUE(g.ok());
    for (Instruction_set s : supported_sets()) {
        for (std::size_t len = 1; len <= 19; ++len) {
            double* rows[3];
            // Each operand has its own guarded mapping and out has a fourth, so an overrun on any
            // one of them is caught.
            for (int j = 0; j < 3; ++j) rows[j] = guard[j].last(len);
            double* out = guard[3].last(len);
            for (std::size_t i = 0; i < len; ++i) {
                // Subnormals among ordinary numbers: a flush to zero would show in the product.
                rows[0][i] = i % 3 == 0 ? -static_cast<double>(i + 1) * 4.9e-324 : (static_cast<double>(i) - 8.0) * 0.37;
                // Operand 1 is all ones, so for the multiply kernel the product must be operand 0
                // exactly.
                rows[1][i] = 1.0;
                rows[2][i] = 2.0;
            }
            // All three operands are row arrays here, so the reference below reads rows[j][i] and
            // never the 0 values.
            const chunk::Operand a[3] = {{rows[0], 0}, {rows[1], 0}, {rows[2], 0}};
            for (int id = 0; id < op::OP_COUNT; ++id) {
                const int k = chunk::index_of(id);
                if (k < 0) continue;
                // Every kernel writes into the same guarded out, overwriting the previous kernel's
                // results before they are checked.
                table_of(s).op[k](out, a, len);
                for (std::size_t i = 0; i < len; ++i) {
                    __m128d args[3];
                    for (int j = 0; j < 3; ++j) args[j] = _mm_set1_pd(rows[j][i]);
                    ASSERT_EQ(bits(out[i]), bits(lane0(kernels::of(id).pair(Op(static_cast<op::OP_ID>(id)), args))))
                        << instruction_set_name(s) << " id " << id << " row " << i << " of " << len;
                    // x * 1.0 must keep x's exact bits, including the subnormal rows; a kernel
                    // that flushed them to zero would give -0.0 here.
                    if (k == chunk::multiply) {
                        ASSERT_EQ(bits(out[i]), bits(rows[0][i])) << instruction_set_name(s) << " row " << i;
                    }
                }
            }
        }
    }
}

// The subtract kernel writes into the array of its first operand and must still read each a[i]
// before overwriting it: index 4 holds 5 and must become 5 - 2 = 3, which is 4 - 1. The eleven
// elements leave a partial tail after the full vectors.
TEST(ChunkKernels, ResultMayOverwriteItsOperand) {
    for (Instruction_set s : supported_sets()) {
        std::vector<double> a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        const std::vector<double> b = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
        // Three operands are always passed; the third is a single value of 0.
        const chunk::Operand args[3] = {{a.data(), 0}, {b.data(), 0}, {nullptr, 0}};
        table_of(s).op[chunk::subtract](a.data(), args, a.size());
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], static_cast<double>(i) - 1.0) << i;
    }
}

// A random tree of the operators with chunk kernels, with some library functions, folds,
// missing children and subtrees of constants only.
Expression random_tree(Rand48& g, int depth) {
    // Operator ids are drawn uniformly from this list.
    static const int ids[] = {op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE, op::NEGATE, op::SQRT,
                              op::ABS, op::MIN, op::MAX, op::IF, op::EQUATION_EQUAL, op::EQUAL, op::LESS,
                              op::LESS_OR_EQUAL, op::GREATER, op::GREATER_OR_EQUAL, op::AND, op::OR, op::XOR,
                              op::NOT, op::STEP, op::SGN, op::REQUIRE, op::BETWEEN, op::CONSTRAIN, op::SIN,
                              op::LOGISTIC, op::POW};
    // At depth 0, or with chance 0.2 at any depth, the node is a leaf: with chance 0.7 a variable
    // x0 to x2, otherwise a constant from special_value.
    if (depth == 0 || g.uniform01() < 0.2) {
        if (g.uniform01() < 0.7) return x(static_cast<int>(g.uniform_index(3)));
        return c(special_value(g));
    }
    const int id = ids[g.uniform_index(sizeof ids / sizeof ids[0])];
    Expression e = node(id);
    // The child count starts at the arity. Below 0.05 it drops by one, so a unary node can end
    // with no child; from 0.05 to 0.2 a two-child operator gets a third child.
    int k = op::arity(id);
    const double q = g.uniform01();
    if (q < 0.05) --k;
    else if (q < 0.2 && k == 2) ++k;
    for (int j = 0; j < k; ++j) e.children.push_back(random_tree(g, depth - 1));
    return e;
}

// Evaluates 30 random trees per round with the pair path, then requires the chunked
// Series_evaluator_x2 to give the same bits under each supported instruction set in turn.
TEST(SeriesEvaluatorX2, EveryInstructionSetGivesThePairPathsBits) {
    Rand48 g(4242);
    const std::vector<Instruction_set> sets = supported_sets();
    for (int round = 0; round < 10; ++round) {
        // Row counts run from 1 to 1030, including 255, 256, 258 and 513, so the series end just
        // before, at and just after multiples of 256.
        const int rows = std::vector<int>{1, 2, 9, 37, 255, 256, 258, 513, 600, 1030}[round];
        Data_set data;
        Data_series series;
        series.columns.resize(static_cast<std::size_t>(rows), 3);
        for (int r = 0; r < rows; ++r)
            for (std::size_t j = 0; j < 3; ++j) series.columns(static_cast<std::size_t>(r), j) = special_value(g);
        data.series.push_back(std::move(series));
        data.update_statistics();
        Context ctx;
        for (int j = 0; j < 3; ++j) ctx.add_variable("x" + std::to_string(j), j);
        // Rounds 1, 4 and 7 keep 3 history rows, so output starts at row 3. In round 1 the series
        // has only 2 rows, so want stays empty and evaluate must return 0.
        ctx.history_rows = round % 3 == 1 ? 3 : 0;
        const evo::Solution sol;
        const std::size_t first = static_cast<std::size_t>(ctx.history_rows);
        const Data_series* ser = &data.series[0];
        for (int t = 0; t < 30; ++t) {
            const Expression e = random_tree(g, 5);
            // The pair path's values, row by row.
            std::vector<double> want;
            // Row k goes in lane 0 (r1) and row k + 1 in lane 1 (r0). If an odd row is left over
            // at the end, it is paired with itself and only lane 0 is kept. With 9 rows and no
            // history the pairs are (1,0), (3,2) up to (8,8), which gives 9 values.
            for (std::size_t k = first; k < static_cast<std::size_t>(rows); k += 2) {
                const int r1 = static_cast<int>(k);
                const int r0 = k + 1 < static_cast<std::size_t>(rows) ? r1 + 1 : r1;
                const int pair[2] = {r0, r1};
                __m128d v;
                e.evaluate_x2(v, data, 0, pair, Row_ref_x2{ser, r0, r1}, ctx, sol);
                want.push_back(lane0(v));
                if (r0 != r1) want.push_back(lane1(v));
            }
            for (Instruction_set s : sets) {
                // Each set is forced through the override, and a new evaluator is built while the
                // override is in force.
                const Instruction_set_override use(s);
                Series_evaluator_x2 evaluator(e);
                // The extra slot of 12345 checks that evaluate writes no more values than the
                // count it returns.
                std::vector<double> out(want.size() + 1, 12345.0);
                ASSERT_EQ(evaluator.evaluate(out.data(), data, 0, ctx, sol), want.size());
                ASSERT_EQ(out[want.size()], 12345.0);
                for (std::size_t i = 0; i < want.size(); ++i)
                    ASSERT_EQ(bits(out[i]), bits(want[i])) << instruction_set_name(s) << " rows " << rows << " tree " << t
                                                           << " row " << first + i;
                // A walk in short even pieces gives the same values.
                if (want.size() > 40) {
                    std::vector<double> piece(10);
                    for (std::size_t offset = 0; offset < want.size(); offset += 10) {
                        const std::size_t n = evaluator.evaluate_rows(piece.data(), data, 0, ctx, sol, offset, 10);
                        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(bits(piece[i]), bits(want[offset + i]));
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace math
