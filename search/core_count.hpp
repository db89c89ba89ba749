#pragma once
// The number of processor cores the program uses, and the rule that turns it into an island
// count when the command line gave none.

#include <cstdint>

namespace evo {

// Set once by the start-up code from the command line, before any server object exists;
// 0 means that no core count was given.
extern std::int32_t cores_override;

// The machine's processor count as the platform reports it (may be 0 when unknown).
int processor_count();

// Replaces the processor-count source, so that tests can pose as machines of any size;
// nullptr restores the platform's.
using Processor_count_source = int (*)();
void set_processor_count_source(Processor_count_source source) noexcept;

// cores_override when it is not 0, unchanged; otherwise the processor count (4 when below 1 or
// above 300), limited to 1 .. 32.
int effective_core_count();

}  // namespace evo
