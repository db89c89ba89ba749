/*
 * Checks that each instruction-set name parses back to its own value, that other spellings and a
 * null pointer are refused without touching the output, and that a scoped override can lower the
 * active set but stays capped at the detected set, restoring the earlier value when it ends.
 */
#include "math/eval/instruction_set.hpp"

#include <gtest/gtest.h>

namespace math {
namespace {

TEST(InstructionSet, NamesParseBackAndOthersAreRefused) {
    for (Instruction_set s : {Instruction_set::sse2, Instruction_set::avx2, Instruction_set::avx512}) {
        Instruction_set parsed = Instruction_set::sse2;
        ASSERT_TRUE(parse_instruction_set(instruction_set_name(s), parsed));
        EXPECT_EQ(parsed, s);
    }
    Instruction_set parsed = Instruction_set::avx2;
    for (const char* bad : {"", "AVX2", "avx", "avx512f", "native"})
        EXPECT_FALSE(parse_instruction_set(bad, parsed)) << bad;
    EXPECT_FALSE(parse_instruction_set(nullptr, parsed));
    EXPECT_EQ(parsed, Instruction_set::avx2);
}

TEST(InstructionSet, OverrideNarrowsButNeverWidensAndRestores) {
    const Instruction_set before = active_instruction_set();
    EXPECT_LE(static_cast<int>(before), static_cast<int>(detected_instruction_set()));
    {
        Instruction_set_override narrow(Instruction_set::sse2);
        EXPECT_EQ(active_instruction_set(), Instruction_set::sse2);
        // A nested override asking for more than the machine detected is capped at the detected
        // set, so it widens past the narrow one only up to that limit.
        Instruction_set_override wide(Instruction_set::avx512);
        EXPECT_EQ(active_instruction_set(), detected_instruction_set());
    }
    EXPECT_EQ(active_instruction_set(), before);
}

}  // namespace
}  // namespace math
