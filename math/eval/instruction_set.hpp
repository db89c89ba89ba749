#pragma once
// Which vector instruction set the evaluation kernels use. The program is built for the
// baseline (SSE2); kernels compiled for wider sets sit in their own translation units (file
// names ending in _avx2.cpp or _avx512.cpp, built with those flags) and are chosen at run time.
//
// The widest set the processor and the operating system support is chosen once, at the first
// call of active_instruction_set(). The environment variable KX_ISA ("sse2", "avx2" or
// "avx512") narrows the choice for benchmarks and tests; it never widens it past what the
// processor has. Tests can also force a set for a scope with Instruction_set_override.

namespace math {

enum class Instruction_set : int { sse2 = 0, avx2 = 1, avx512 = 2 };

// The widest set this processor supports (AVX-512 means F, DQ, BW and VL together).
Instruction_set detected_instruction_set() noexcept;
// The set the kernels use now: the detected set, narrowed by KX_ISA and by an override.
Instruction_set active_instruction_set() noexcept;
const char* instruction_set_name(Instruction_set s) noexcept;
// Parses "sse2", "avx2" or "avx512"; false for anything else.
bool parse_instruction_set(const char* text, Instruction_set& out) noexcept;

// Makes s the active set while it lives, cut to what the processor has; it may be wider than
// the one KX_ISA names, so that a test can run every set the processor has. For tests and
// benchmarks only: threads evaluating meanwhile may take either set's kernels.
class Instruction_set_override {
public:
    explicit Instruction_set_override(Instruction_set s) noexcept;
    ~Instruction_set_override();
    Instruction_set_override(const Instruction_set_override&) = delete;
    Instruction_set_override& operator=(const Instruction_set_override&) = delete;

private:
    int previous_;
};

}  // namespace math
