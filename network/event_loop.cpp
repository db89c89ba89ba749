/*
 * Hands out the one io_context of the process, built on first call.
 */
#include "network/event_loop.hpp"

namespace net {

boost::asio::io_context& io_service_instance() {
    static boost::asio::io_context loop;
    return loop;
}

}  // namespace net
