#pragma once
// Telling, without reading anything, that the peer of a connection has gone: a connection whose
// message is being decoded off the loop reads nothing meanwhile, yet must learn that its client
// has left so that the decode is dropped.

#include <chrono>

namespace net {

// How often a connection that has bytes waiting (a next command sent ahead) looks again.
constexpr std::chrono::milliseconds departure_poll{20};

// Whether the peer of this connected socket has closed its side or reset the connection; bytes
// it sent before that may still be waiting to be read. A peer that has shut down only its sending
// side can't be told from one that has closed the connection, and counts as gone too.
bool peer_departed(int native_socket) noexcept;

}  // namespace net
