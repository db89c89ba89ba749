#pragma once
// Node-major four-row evaluation: an expression compiled once into flat steps, then run one
// step at a time over every entry of a predictor. Each lane holds the same bits as
// Expression::evaluate_x4 at that entry; only the loop order differs. With a wider vector set
// active (instruction_set.hpp), the data-free steps and the variable reads take several
// entries per instruction.

#include "math/eval/lanes_x4.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "math/data/aligned_vector.hpp"
#include "math/model/op.hpp"
#include "math/eval/predictor.hpp"
#include "math/eval/instruction_set.hpp"
#include "math/eval/program_x4_kernels.hpp"

namespace evo {
class Solution;
}

namespace math {

class Context;
class Data_set;
class Expression;

class Program_x4 {
public:
    Program_x4() = default;
    // Compiles the tree for this context and solution. The program keeps references to all
    // three: they must outlive it and stay unchanged while it runs.
    Program_x4(const Expression& tree, const Context& context, const evo::Solution& solution) {
        compile(tree, context, solution);
    }
    // Replaces the program; reuses its storage, so that a search thread recompiling one
    // program per candidate allocates only while its programs still grow.
    void compile(const Expression& tree, const Context& context, const evo::Solution& solution);

    // out[e] = the tree's four lanes at entries[e], whose series index selects a series of data.
    // Long predictors run in blocks of 64 entries; allocates only while the registers of a
    // block grow. Not for concurrent use: each thread runs its own program.
    void run(const Data_set& data, const evo::Predictor_entry* entries, std::size_t count, Lanes_x4* out);
    void run(const Data_set& data, const evo::Predictor& predictor, Lanes_x4* out) {
        run(data, predictor.entries.data(), predictor.entries.size(), out);
    }

    // Number of steps each entry goes through; constants are written once, before the steps.
    std::size_t step_count() const noexcept { return step_count_; }

private:
    enum Kind : int { PURE, VARIABLE, COLUMN, TREE, AGGREGATE };
    struct Step {
        // Registers and, for the wide runs, the operation (no_code where the step runs on the
        // baseline kernels or reads data). First, so that the wide runs read the steps in place.
        program_x4_kernels::Instruction code;
        Kind kind;
        const Op* op;               // the node's or the instruction's own record
        const Context* context;     // column windows and trees
        const Expression* node;     // trees handed to the four-row row evaluator, aggregates
    };

    int compile_node(const Expression& e, const Context& context);
    int compile_call(const Expression& e, const Context& context);
    int add_step(Kind kind, const Op& o, const Context* context, int in0, int in1, int in2);
    int add_constant(float value);

    void run_block(const Data_set& data, const evo::Predictor_entry* entries, std::size_t count, Instruction_set set,
                   std::size_t stride, Lanes_x4* out);
    void read_variables(const Data_set& data, const evo::Predictor_entry* entries, std::size_t count,
                        Instruction_set set, Lanes_x4* work, std::size_t stride);

    std::vector<Step> steps_;  // the first step_count_ are the program; the rest is spare room
    std::size_t step_count_ = 0;
    int registers_ = 1;  // register 0 is NaN in every lane
    int result_ = 0;
    const evo::Solution* solution_ = nullptr;
    using Constant = program_x4_kernels::Constant;
    std::vector<Constant> constants_;  // registers written once for all entries, register 0's NaN first
    // A register that holds a variable's column at the entries' rows; read before the steps,
    // once for each variable however often the tree names it.
    struct Read {
        int reg;                // register read into
        std::int32_t variable;  // column index
    };
    std::vector<Read> reads_;
    std::vector<program_x4_kernels::Column_read> batch_;  // the reads of one series
    std::vector<int> scratch_;  // registers of call arguments and instructions, one frame per call
    std::size_t scratch_top_ = 0;  // end of the innermost frame of scratch_; beyond it is spare room
    // The registers, each `stride` entries (see run); aligned to a cache line, so that a wide
    // register access never splits across two lines.
    kx::aligned_vector<Lanes_x4, 64> work_;
    // Entries per register for which the constants in work_ were written; 0 when they are not.
    // No step writes a constant's register, so they stay valid from run to run.
    std::size_t constants_written_ = 0;
};

}  // namespace math
