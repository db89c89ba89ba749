#pragma once
// Frames that cost the server much work for few bytes sent (a zlib bomb), and settings whose
// data deflate compresses little.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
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

// rows x columns of scattered values, which deflate compresses little, with target y = f(x0).
inline evo::Settings scattered_settings(int rows, int columns, int islands) {
    evo::Settings s;
    s.context.add_variable("y", 0);
    for (int c = 1; c < columns; ++c) s.context.add_variable("x" + std::to_string(c - 1), c);
    s.variable_options.resize(static_cast<std::size_t>(columns));
    math::Data_series d(rows, columns);
    std::uint64_t state = 88172645463325252ull;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            d.columns(r, c) = static_cast<double>(state >> 11) * 0x1.0p-53;
        }
    s.raw_data.series.push_back(std::move(d));
    if (!kx_test::set_call_target(s, 0, 1).empty()) throw std::runtime_error("no target");
    s.island_count = islands;
    return s;
}

}  // namespace kx_test
