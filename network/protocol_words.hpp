#pragma once
// The fixed words of the framed protocol: the handshake pair and the command ids. The server's
// connection and the peer connection, which speaks to another server, share them.

#include <cstdint>

namespace net {

// What a client sends first, once TLS is up.
constexpr std::uint32_t client_handshake_value = 0x4B58A51Cu;
// What the server answers to a matching handshake value.
constexpr std::uint32_t server_handshake_reply = 0x4B58C0DEu;
static_assert(client_handshake_value != server_handshake_reply, "the two handshake words must differ");

// The command ids, sent as one word ahead of any request payload.
namespace command_id {
constexpr std::uint32_t disconnect = 101;       // ends the connection and its search; no reply
constexpr std::uint32_t start_search = 200;     // host list, offset, stride
constexpr std::uint32_t pause = 201;            // pause the search everywhere
constexpr std::uint32_t unpause = 202;          // resume it everywhere
constexpr std::uint32_t stop = 203;             // end it everywhere; answered once it has ended
constexpr std::uint32_t settings = 300;         // settings and data of the next search
constexpr std::uint32_t resume_solution = 301;  // a solution text and its age
constexpr std::uint32_t progress = 401;         // answered with the progress record
}  // namespace command_id

}  // namespace net
