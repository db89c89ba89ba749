#pragma once
// The bytes of the legacy port: little-endian 32-bit words, and its two reply layouts.
//   text reply:    [status][text length][text]
//   archive reply: [length][archive text]

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "network/payload_parts.hpp"

namespace net {

// Statuses of a text reply.
enum class Reply_status : std::int32_t { success = 0, failure = 1 };

// Writes value least significant byte first.
inline void put_le32(std::uint32_t value, unsigned char* out) noexcept {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

// Reads a word written least significant byte first.
inline std::uint32_t get_le32(const unsigned char* in) noexcept {
    return std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
           (std::uint32_t{in[3]} << 24);
}

// Appends a text reply; throws std::length_error for a text of 4 GiB or more.
void append_text_reply(std::vector<unsigned char>& out, Reply_status status, std::string_view text);

// Appends an archive reply of the archive text; throws std::length_error for a text of 2 GiB or more.
void append_archive_reply(std::vector<unsigned char>& out, std::string_view archive_text);

}  // namespace net
