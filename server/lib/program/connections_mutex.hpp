#pragma once
// The lock of the server's connection lists.

#include <mutex>

namespace net {

// Recursive because an accept completion that holds it prunes and re-arms, which take it again.
// Taken before kx::log_mutex when both are held. Created on first use and never destroyed.
std::recursive_mutex& connections_mutex();

}  // namespace net
