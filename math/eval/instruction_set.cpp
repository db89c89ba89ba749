/*
 * Picks the vector instruction set once per process and lets tests swap it for a scope. probe()
 * asks the processor, from_environment() narrows that answer by KX_ISA, and
 * active_instruction_set() stores the result in the atomic active on first use.
 * Instruction_set_override saves the resolved set, stores its own cut to the detected one, and
 * puts the saved one back when destroyed. narrower() relies on the enum's integer order sse2 <
 * avx2 < avx512.
 */
#include "math/eval/instruction_set.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace math {
namespace {

Instruction_set probe() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    // Fills the feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    // libgcc's probe also checks that the operating system saves the wide registers.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        return Instruction_set::avx512;
    if (__builtin_cpu_supports("avx2")) return Instruction_set::avx2;
#endif
    return Instruction_set::sse2;
}

// For example, narrower(avx512, avx2) is avx2.
Instruction_set narrower(Instruction_set a, Instruction_set b) noexcept {
    return static_cast<int>(a) < static_cast<int>(b) ? a : b;
}

Instruction_set from_environment() noexcept {
    Instruction_set s = detected_instruction_set();
    const char* text = std::getenv("KX_ISA");
    Instruction_set asked;
    // An absent or unknown KX_ISA leaves the detected set; a named set wider than the processor's
    // is cut back to it.
    if (text != nullptr && parse_instruction_set(text, asked)) s = narrower(s, asked);
    return s;
}

// -1 until first use; then the active set.
std::atomic<int> active{-1};

}  // namespace

Instruction_set detected_instruction_set() noexcept {
    // A function-local static, so probe() runs once even when several threads ask first.
    static const Instruction_set detected = probe();
    return detected;
}

Instruction_set active_instruction_set() noexcept {
    int s = active.load(std::memory_order_relaxed);
    if (s < 0) {
        s = static_cast<int>(from_environment());
        int expected = -1;
        // Two threads may both resolve the set; the first store wins, and a failed exchange writes
        // the stored value into expected, which the loser then returns.
        if (!active.compare_exchange_strong(expected, s, std::memory_order_relaxed)) s = expected;
    }
    return static_cast<Instruction_set>(s);
}

const char* instruction_set_name(Instruction_set s) noexcept {
    switch (s) {
    case Instruction_set::avx2: return "avx2";
    case Instruction_set::avx512: return "avx512";
    default: return "sse2";
    }
}

bool parse_instruction_set(const char* text, Instruction_set& out) noexcept {
    if (text == nullptr) return false;
    // Matches only the exact, case-sensitive names that instruction_set_name returns.
    for (Instruction_set s : {Instruction_set::sse2, Instruction_set::avx2, Instruction_set::avx512})
        if (std::strcmp(text, instruction_set_name(s)) == 0) {
            out = s;
            return true;
        }
    return false;
}

Instruction_set_override::Instruction_set_override(Instruction_set s) noexcept
    : previous_(static_cast<int>(active_instruction_set())) {
    active.store(static_cast<int>(narrower(s, detected_instruction_set())), std::memory_order_relaxed);
}

Instruction_set_override::~Instruction_set_override() {
    // Nested overrides restore correctly only when destroyed in reverse order of creation.
    active.store(previous_, std::memory_order_relaxed);
}

}  // namespace math
