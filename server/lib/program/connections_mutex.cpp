/*
 * Hands out one recursive lock, created on first call and never freed.
 */
#include "server/lib/program/connections_mutex.hpp"

namespace net {

std::recursive_mutex& connections_mutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

}  // namespace net
