#include "network/off_loop.hpp"

namespace net {

boost::asio::thread_pool& off_loop_pool() {
    static boost::asio::thread_pool pool(off_loop_threads);
    return pool;
}

}  // namespace net
