#pragma once
// The decimal forms of numbers in archives: doubles with 17 significant digits and floats with
// 8 in general notation, non-finite values by name, either zero as "0".

#include <cstddef>
#include <cstdint>

namespace archive {

// Longest text any of the writers below produces.
constexpr std::size_t max_number_text = 32;

// Each writes the text of the value at out (at least max_number_text characters) and returns
// its length. No terminating zero is written.
std::size_t write_number(char* out, double v) noexcept;
std::size_t write_number(char* out, float v) noexcept;
std::size_t write_number(char* out, std::int64_t v) noexcept;
std::size_t write_number(char* out, std::uint64_t v) noexcept;

}  // namespace archive
