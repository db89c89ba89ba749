#pragma once
// How a payload of announced length is received: in parts that grow with what has arrived, so
// that a length word claiming more than the peer sends never sizes a buffer beyond twice the bytes
// received.

#include <algorithm>
#include <cstddef>

namespace net {

// The first part of every payload, and the least any later part asks for.
constexpr std::size_t first_payload_part = 64 * 1024;

// The size of the next part of a payload of `expected` bytes of which `received` have arrived.
constexpr std::size_t next_payload_part(std::size_t received, std::size_t expected) noexcept {
    return std::min(expected - received, std::max(first_payload_part, received));
}

}  // namespace net
