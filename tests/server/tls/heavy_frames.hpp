#pragma once
// Frames that cost the server much work for few bytes sent: a zlib bomb.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "network/frame_codec.hpp"
#include "tests/server/server_test_support.hpp"

namespace kx_test {

// A request frame whose payload announces and inflates to raw bytes of 'a', deflated in pieces so
// that the text itself is never held.
inline Bytes bomb_frame(std::uint32_t command, std::uint32_t raw) {
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::string piece(1 << 20, 'a');
    Bytes compressed(deflateBound(&z, raw));
    z.next_out = compressed.data();
    z.avail_out = static_cast<uInt>(compressed.size());
    for (std::uint32_t left = raw; left > 0;) {
        const std::uint32_t n = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(piece.size()));
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(piece.data());
        z.avail_in = n;
        deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    compressed.resize(z.total_out);
    deflateEnd(&z);
    Bytes frame;
    net::append_word(frame, command);
    net::append_word(frame, static_cast<std::uint32_t>(compressed.size() + 4));
    net::append_word(frame, raw);
    frame.insert(frame.end(), compressed.begin(), compressed.end());
    return frame;
}

}  // namespace kx_test
