/*
 * Converts raw bytes to base64 text and back, working directly on the reader's span of characters
 * rather than through stream extraction. write_base64 fills a stack chunk, inserts line breaks as
 * it goes, and flushes the chunk to the stream whenever it is nearly full. read_base64 decodes
 * whole four-character groups while it can, falls back to one character at a time around white
 * space and the tail, and returns to whole groups once aligned. It then consumes the padding and
 * the first white-space character, and advances the span past everything it read.
 */
#include "archive/base64_block.hpp"

#include <array>
#include <cctype>
#include <cstdint>

#include "archive/archive_error.hpp"
#include "math/cancel_point.hpp"

namespace archive {

namespace {

// A character's position in this string is the 6-bit value it encodes.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t line_length = 72;
// Groups of four characters decoded between two looks at the cancel flag: two megabytes of text.
constexpr std::size_t groups_between_cancel_points = std::size_t{1} << 19;

// Both markers have the top two bits set, which no value from 0 to 63 has, so one mask test finds
// either.
constexpr std::uint8_t invalid = 0xFF;
constexpr std::uint8_t blank = 0xFE;

// Every byte decodes as invalid unless it is in the alphabet or is white space.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = invalid;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    // The white space of the classic locale.
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = blank;
    return t;
}
constexpr std::array<std::uint8_t, 256> decode_table = make_decode_table();

[[noreturn]] void not_base64() { throw Archive_error("attempt to decode a value not in base64 char set"); }

}  // namespace

void write_base64(std::ostream& os, const void* data, std::size_t bytes) {
    const auto* in = static_cast<const unsigned char*>(data);
    constexpr std::size_t lines_per_chunk = 256;
    // 256 full lines of 72 characters plus a break each: 18688 bytes on the stack.
    char chunk[lines_per_chunk * (line_length + 1)];
    std::size_t used = 0, on_line = 0;
    auto put = [&](char c) {
        // A break goes in only before a character that would start a new line, so the last line
        // never ends with one.
        if (on_line == line_length) {
            chunk[used++] = '\n';
            on_line = 0;
        }
        chunk[used++] = c;
        ++on_line;
        // Flushes while one slot is still free, because the next put may need two: a break and a
        // character.
        if (used + 1 >= sizeof chunk) {
            os.write(chunk, static_cast<std::streamsize>(used));
            used = 0;
        }
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes; i += 3) {
        // Three bytes make 24 bits, split into four 6-bit indices; for 0x4D 0x61 0x6E, v =
        // 0x4D616E gives 19, 22, 5 and 46, that is "TWFu".
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        put(alphabet[v >> 18]);
        put(alphabet[(v >> 12) & 63]);
        put(alphabet[(v >> 6) & 63]);
        put(alphabet[v & 63]);
    }
    // One leftover byte takes two characters and two bytes take three, and the "=" padding is
    // written after the flush, outside put, so it starts no new line.
    const std::size_t tail = bytes - i;
    if (tail) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        if (tail == 2) v |= std::uint32_t{in[i + 1]} << 8;
        put(alphabet[v >> 18]);
        put(alphabet[(v >> 12) & 63]);
        if (tail == 2) put(alphabet[(v >> 6) & 63]);
    }
    if (used) os.write(chunk, static_cast<std::streamsize>(used));
    if (tail == 1) os.write("==", 2);
    if (tail == 2) os.put('=');
}

void read_base64(Span_buf& in, void* out, std::size_t bytes) {
    const char* p = in.current();
    const char* const end = in.end();
    auto* o = static_cast<unsigned char*>(out);
    std::size_t left = bytes;
    // Whole groups of four characters without white space give three bytes at once; a
    // cancelled job ends here between two megabytes of text.
    std::size_t groups = 0;
    // The fast path needs at least three bytes still wanted and four characters ahead.
    while (left >= 3 && end - p >= 4) {
        if (++groups % groups_between_cancel_points == 0) kx::cancel_point();
        const std::uint8_t a = decode_table[static_cast<unsigned char>(p[0])];
        const std::uint8_t b = decode_table[static_cast<unsigned char>(p[1])];
        const std::uint8_t c = decode_table[static_cast<unsigned char>(p[2])];
        const std::uint8_t d = decode_table[static_cast<unsigned char>(p[3])];
        // A set top bit means white space or a bad character somewhere in the group. Leading white
        // space, such as a line break before a group, is skipped one character at a time.
        if ((a | b | c | d) & 0xC0) {
            if (a == blank) {
                ++p;
                continue;
            }
            break;  // white space inside the group, or a bad character: the slow path decides
        }
        // Four 6-bit values rebuild the 24 bits; each byte is then taken from its own 8-bit slice.
        const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
        left -= 3;
        p += 4;
    }
    // One character at a time, for the rest and around line breaks.
    std::uint32_t acc = 0;
    // acc keeps fewer than eight pending bits between bytes. For "TW", 19 then 22 make 12 bits,
    // the top eight give 0x4D, and four bits stay.
    int bits = 0;
    while (left > 0) {
        // Running out of text, or meeting "=", while bytes are still missing throws, and no
        // partial result is reported.
        if (p == end) not_base64();
        const std::uint8_t v = decode_table[static_cast<unsigned char>(*p++)];
        if (v == blank) continue;
        if (v == invalid) not_base64();
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = static_cast<unsigned char>(acc >> bits);
            acc &= (1u << bits) - 1;
            --left;
            // Back to whole groups once aligned on a group boundary again.
            if (bits == 0) {
                while (left >= 3 && end - p >= 4) {
                    const std::uint8_t a = decode_table[static_cast<unsigned char>(p[0])];
                    const std::uint8_t b = decode_table[static_cast<unsigned char>(p[1])];
                    const std::uint8_t c = decode_table[static_cast<unsigned char>(p[2])];
                    const std::uint8_t d = decode_table[static_cast<unsigned char>(p[3])];
                    if ((a | b | c | d) & 0xC0) break;
                    const std::uint32_t w = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
                    o[0] = static_cast<unsigned char>(w >> 16);
                    o[1] = static_cast<unsigned char>(w >> 8);
                    o[2] = static_cast<unsigned char>(w);
                    o += 3;
                    left -= 3;
                    p += 4;
                }
            }
        }
    }
    // The rest of the block's last token ("=" padding) and the white space that ends it.
    while (p != end) {
        const unsigned char c = static_cast<unsigned char>(*p++);
        if (decode_table[c] == blank) break;
    }
    // Moves the span past every character read, so the next token is read from just after the
    // block.
    in.advance(static_cast<std::size_t>(p - in.current()));
}

}  // namespace archive
