/*
 * Reports failed network steps to standard error, building the whole line in one string before a
 * single write and flush.
 */
#include "network/transport_error.hpp"

#include <iostream>
#include <string>

namespace net {

void report_transport_error(std::string_view what, std::string_view message) {
    std::string line;
    line.reserve(what.size() + message.size() + 1);
    line.append(what).append(message).append(1, '\n');
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
}

}  // namespace net
