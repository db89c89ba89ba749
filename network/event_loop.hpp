#pragma once
// The process-wide event loop on which every socket, timer and posted step of the server lives.

#include <boost/asio/io_context.hpp>

namespace net {

// Created on first use, destroyed at exit; the main thread runs it, so every network handler runs
// on that one thread.
boost::asio::io_context& io_service_instance();

}  // namespace net
