/*
 * Checks once, without blocking, whether a socket's peer has shut down its sending side or the
 * socket has failed.
 */
#include "network/departure_watch.hpp"

#include <poll.h>

namespace net {

bool peer_departed(int native_socket) noexcept {
    pollfd watched{};
    watched.fd = native_socket;
    watched.events = POLLRDHUP;
    // A zero timeout returns at once; a timeout or a poll error counts as not departed.
    if (::poll(&watched, 1, 0) <= 0) return false;
    // poll reports hang-up, error and invalid-descriptor bits even when only POLLRDHUP is
    // requested.
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace net
