// Frames as they come off the wire: the length word checked against the limit, the payload
// received in parts and joined, then decoded to its archive text; a decoded text must survive
// being framed and decoded again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "network/frame_codec.hpp"
#include "network/payload_parts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint32_t limit = 16u << 20;
    if (size < 4) return 0;
    const std::uint32_t length = net::get_word(data);
    if (!net::frame_length_allowed(length, limit)) return 0;
    const std::size_t payload = std::min<std::size_t>(length, size - 4);
    // Received as a connection receives it, part by part, then joined.
    net::Payload_parts parts;
    while (parts.size() < payload) {
        const std::size_t received = parts.size();
        const std::size_t part = net::next_payload_part(received, payload);
        std::copy(data + 4 + received, data + 4 + received + part, parts.add_part(part));
    }
    const auto joined = parts.joined<std::vector<unsigned char>>();
    if (joined.size() != payload || !std::equal(joined.begin(), joined.end(), data + 4)) __builtin_trap();
    std::string text;
    try {
        text = net::uncompress_payload(data + 4, payload, limit);
    } catch (const net::Frame_error&) {
        return 0;
    }
    std::vector<unsigned char> frame;
    net::append_reply_frame(frame, text);
    if (net::get_word(frame.data()) != frame.size() - 4) __builtin_trap();
    if (net::uncompress_payload(frame.data() + 4, frame.size() - 4, limit) != text) __builtin_trap();
    return 0;
}
