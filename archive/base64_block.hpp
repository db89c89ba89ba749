#pragma once
// Raw bytes inside archive text: base64 in lines of 72 characters with "=" padding, read back
// skipping white space.

#include <cstddef>
#include <ostream>

#include "archive/archive_streams.hpp"

namespace archive {

// Characters of base64 text that hold the given number of bytes, without padding or breaks.
constexpr std::size_t base64_length(std::size_t bytes) noexcept { return bytes / 3 * 4 + (bytes % 3 ? bytes % 3 + 1 : 0); }

// Characters of a written block of that many bytes: the base64 text with its line breaks and
// padding.
constexpr std::size_t base64_block_length(std::size_t bytes) noexcept {
    return base64_length(bytes) + (bytes ? (base64_length(bytes) - 1) / 72 : 0) + (3 - bytes % 3) % 3;
}

// Writes the bytes in base64 with a line break after every 72 characters but the last, then
// "==" or "=" when the byte count leaves a remainder of 1 or 2 when divided by 3.
void write_base64(std::ostream& os, const void* data, std::size_t bytes);

// Decodes exactly `bytes` bytes from the text ahead, skipping white space between characters,
// then consumes everything up to and including the next white-space character (or the end).
// Throws Archive_error on a character outside the alphabet ("=" and the end of the text
// included) while bytes are still missing.
void read_base64(Span_buf& in, void* out, std::size_t bytes);

}  // namespace archive
