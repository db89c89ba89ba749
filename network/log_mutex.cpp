/*
 * Hands out the log lock, allocated on first call and never freed.
 */
#include "network/log_mutex.hpp"

namespace kx {

std::recursive_mutex& log_mutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

}  // namespace kx
