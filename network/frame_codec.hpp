#pragma once
// The bytes of the framed protocol: big-endian words, and frames whose payload is the raw length of
// an archive text followed by its zlib stream.
//   word:    [value]
//   request: [command id][payload length 4 + c][raw length n][zlib stream of c bytes]
//   reply:   [payload length 4 + c][raw length n][zlib stream of c bytes]

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// Largest frame, and largest archive text, that a connection accepts unless configured otherwise:
// room for real settings archives, far below what a forged length could claim.
constexpr std::uint32_t default_max_frame_bytes = 512u * 1024u * 1024u;

// Deflate never yields more than 1032 bytes per compressed byte (a 258-byte match in two 1-bit
// codes), so a raw length above that is a lie that must not size an allocation.
constexpr std::uint64_t max_inflate_ratio = 1032;

// A frame that cannot be built or a payload that cannot be decoded.
class Frame_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes value most significant byte first.
inline void put_word(std::uint32_t value, unsigned char* out) noexcept {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

// Reads a word written most significant byte first.
inline std::uint32_t get_word(const unsigned char* in) noexcept {
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
           std::uint32_t{in[3]};
}

// Appends one bare word.
void append_word(std::vector<unsigned char>& out, std::uint32_t value);

// Appends a request frame of the archive text; throws Frame_error when the text or its
// compressed form does not fit a 32-bit length or zlib fails.
void append_request_frame(std::vector<unsigned char>& out, std::uint32_t command, std::string_view text);

// Appends a reply frame (no command id) of the archive text; fails as append_request_frame.
void append_reply_frame(std::vector<unsigned char>& out, std::string_view text);

// Whether a payload length read off the wire may size a receive buffer.
constexpr bool frame_length_allowed(std::uint32_t length, std::uint32_t max_frame_bytes) noexcept {
    return length <= max_frame_bytes;
}

// The archive text of a received payload. Throws Frame_error naming the fault when the payload is
// too short, announces an empty text (a raw length of 0 or a stream that inflates to nothing), a
// raw length above max_text_bytes or above what its compressed bytes can hold, or when zlib
// refuses the stream or it inflates past the raw length.
std::string uncompress_payload(const unsigned char* payload, std::size_t size, std::uint32_t max_text_bytes);

// Bytes that lie in one block.
struct Byte_span {
    const unsigned char* data;
    std::size_t size;
};

// The same for a payload held in parts, read in order without joining them. On a pool thread, a
// cancelled job ends between two pieces of the text with kx::Job_cancelled.
std::string uncompress_payload(const Byte_span* parts, std::size_t part_count, std::uint32_t max_text_bytes);

}  // namespace net
