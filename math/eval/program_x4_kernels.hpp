#pragma once
// The steps of a four-row program that a wider vector set runs over several predictor entries
// per instruction (two with AVX2, four with AVX-512). Each set has its own translation unit,
// compiled for that set; this header is their whole interface, plain declarations only, so that
// no inline code is shared between them and the baseline build.
//
// Every lane gets the bits of the four-row kernel of the same operator: the same operations in
// the same order, the sum and product with their operand order pinned (the first operand's NaN
// wins), no contraction into fused multiply-adds.

#include <cstddef>
#include <cstdint>

namespace math {
namespace program_x4_kernels {

// The operations of the wide runs.
enum Code : std::int32_t {
    add,
    subtract,
    multiply,
    divide,
    negate,
    sine,
    cosine,
    exponential,
    logarithm,
    logistic,
    gauss,
    square_root,
    absolute,
    sign,
    step,
    choice,  // if
    equal,
    less,
    less_or_equal,
    greater,
    greater_or_equal,
    conjunction,
    disjunction,
    exclusive,
    negation_of_truth,
    requirement,
    minimum,
    maximum,
    between,
    constrain,
    code_count,
    no_code = -1,  // the operator runs on the baseline kernels
};

// One step over registers: out = code(in[0], in[1], in[2]).
struct Instruction {
    std::int32_t code;   // a Code, or no_code
    std::int32_t out;    // register written
    std::int32_t in[3];  // registers read, as many as the operation takes
};

// Where a run works: register r starts at work + 4 * register_entries * r (four floats an
// entry), and the first `entries` entries of each are computed; both are multiples of four.
struct Registers {
    float* work;                   // register 0
    std::size_t register_entries;  // entries each register has room for
    std::size_t entries;           // entries computed
};

// A register that holds the same value in every lane of every entry.
struct Constant {
    std::int32_t reg;  // register index
    float value;       // in every lane
};

// Writes each constant's value to all lanes of its register's first register_entries entries.
void fill_constants_avx2(const Constant* constants, std::size_t count, Registers registers) noexcept;
void fill_constants_avx512(const Constant* constants, std::size_t count, Registers registers) noexcept;

// Runs `count` instructions in order, the first at code and each next one `stride` bytes further
// (the instructions may sit inside larger records).
void run_avx2(const Instruction* code, std::size_t stride, std::size_t count, Registers registers) noexcept;
void run_avx512(const Instruction* code, std::size_t stride, std::size_t count, Registers registers) noexcept;

// One column read by every entry: lane j of entry e at out + 4 e is values[rows[3 - j]]
// converted to float, NaN where that row is negative or not below row_count.
struct Column_read {
    const double* values;    // the column
    std::int64_t row_count;  // rows the column has
    float* out;              // entry 0 of the register read into
};

// Performs every read for entries 0 .. entries-1, whose four rows start `stride` bytes apart,
// the first at entry_rows (the rows may sit inside larger records).
void read_columns_avx2(const Column_read* reads, std::size_t read_count, const std::int32_t* entry_rows,
                       std::size_t stride, std::size_t entries) noexcept;
void read_columns_avx512(const Column_read* reads, std::size_t read_count, const std::int32_t* entry_rows,
                         std::size_t stride, std::size_t entries) noexcept;

// The standard single-precision sine or cosine (function is sine or cosine) of in[k] into
// out[k] for every k whose bit is set in lanes: the arguments the polynomial does not take.
// Baseline code, shared by every width so that those lanes agree as well.
void sin_cos_by_library(Code function, const float* in, float* out, std::uint32_t lanes) noexcept;

}  // namespace program_x4_kernels
}  // namespace math
