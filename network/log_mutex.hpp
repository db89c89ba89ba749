#pragma once
// The one lock under which every logger of the process writes, flushes, changes its prefix or mutes.

#include <mutex>

namespace kx {

// Recursive because a logger's write calls the write of the logger nested in it while holding it.
// Created on first use and never destroyed, so loggers may still write while statics are torn down.
std::recursive_mutex& log_mutex();

}  // namespace kx
